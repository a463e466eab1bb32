// The update check: what it asks the service, how it reads the reply, and what the user sees of each
// outcome with and without dialogs.
#include "OnlineHarness.h"
#include "core/Multilingual.h"
#include "online/UpdateConnection.h"
#include <QCheckBox>
#include <QTextEdit>

namespace {

using Kind = online::UpdateConnection::Reply::Kind;
using testsupport::decodeForm;
using testsupport::FakeReply;
using testsupport::spinUntil;

// Lets the case tables hold plain UTF-8 literals.
QString s(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

// readReply always yields five lines, padded with empty strings when the body has fewer and cut at
// five when it has more. A line may end with \n, \r\n or \r, mixed freely. Only a status of 200
// with the exact body "false" is NoNewVersion. A 200 whose second line is exactly Update or
// Upgrade is NewVersion even when the later lines are empty. Any other status is Unusable, though
// its lines are still read.
TEST(UpdateReply, IsReadLineByLineWhateverTheLineEnds)
{
    struct Case {
        int status;
        const char* body;
        Kind kind;
        QStringList lines;
    };
    const QStringList offer { s("Kavelin 3.2"), s("Update"), s("https://dl/x.dmg"), s("x.dmg"),
        s("https://page") };
    const Case cases[] = {
        { 200, "false", Kind::NoNewVersion, { s("false"), {}, {}, {}, {} } },
        // A line end after "false" makes it a record whose kind is empty.
        { 200, "false\n", Kind::Unusable, { s("false"), {}, {}, {}, {} } },
        { 404, "false", Kind::Unusable, { s("false"), {}, {}, {}, {} } },
        { 200, "", Kind::Unusable, { {}, {}, {}, {}, {} } },
        { 200, "Kavelin 3.2\nUpdate\nhttps://dl/x.dmg\nx.dmg\nhttps://page", Kind::NewVersion, offer },
        { 200, "Kavelin 3.2\r\nUpdate\r\nhttps://dl/x.dmg\r\nx.dmg\r\nhttps://page\r\n", Kind::NewVersion,
            offer },
        { 200, "Kavelin 3.2\rUpdate\rhttps://dl/x.dmg\rx.dmg\rhttps://page", Kind::NewVersion, offer },
        { 200, "Kavelin 3.2\r\nUpdate\nhttps://dl/x.dmg\rx.dmg\nhttps://page\nsixth\nseventh",
            Kind::NewVersion, offer },
        { 500, "Kavelin 3.2\nUpdate\nhttps://dl/x.dmg\nx.dmg\nhttps://page", Kind::Unusable, offer },
        { 200, "Kavelin 4\nUpgrade", Kind::NewVersion, { s("Kavelin 4"), s("Upgrade"), {}, {}, {} } },
        // Kinds are compared exactly.
        { 200, "Kavelin 4\nupgrade", Kind::Unusable, { s("Kavelin 4"), s("upgrade"), {}, {}, {} } },
        { 200, "Kavelin 4\nUpdate \n", Kind::Unusable, { s("Kavelin 4"), s("Update "), {}, {}, {} } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // The status is passed apart from the body, so a 404 or 500 is judged Unusable whatever
        // the body says.
        const auto reply = online::UpdateConnection::readReply(c.status, QByteArray(c.body));
        EXPECT_EQ(reply.kind, c.kind);
        EXPECT_EQ(reply.lines, c.lines);
    }
}

// Each body has to come back as exactly five lines, and its first line must have the expected
// length: 11 for the offer's first line, 0 when the body opens with a line end, and 16 × 1024 ×
// 1024 = 16,777,216 when one line of colons never ends. The first body adds 64 Mi line ends of two
// bytes each, 128 MiB in all, after a complete offer.
TEST(UpdateReply, ALongReplyIsReadInOnePass)
{
    // Far longer than the service may send. Replacing 64 Mi line ends one after the other in place moves
    // the rest of the text each time and would not end within the test's time limit; one pass takes a
    // fraction of a second (no time is measured here).
    const QByteArray offer = "Kavelin 3.2\r\nUpdate\r\nhttps://dl/x.dmg\r\nx.dmg\r\nhttps://page\r\n";
    const struct {
        const char* what;
        QByteArray body;
        Kind kind;
        qsizetype firstLine;
    } cases[] = {
        { "line ends after an offer", offer + QByteArray("\r\n").repeated(64 * 1024 * 1024), Kind::NewVersion,
            11 },
        { "line ends of every kind", QByteArray("\r\n\n\r").repeated(8 * 1024 * 1024), Kind::Unusable, 0 },
        { "one line of colons", QByteArray(16 * 1024 * 1024, ':'), Kind::Unusable, 16 * 1024 * 1024 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = online::UpdateConnection::readReply(200, c.body);
        EXPECT_EQ(reply.kind, c.kind);
        ASSERT_EQ(reply.lines.size(), 5);
        EXPECT_EQ(reply.lines.at(0).size(), c.firstLine);
    }
}

using UpdateCheck = OnlineTest;

// LanguageGuard gives the name and language keys texts with &, =, +, a non-ASCII letter and a line
// end. decodeForm must return them unchanged, in the order name, version, language, system.
TEST_F(UpdateCheck, AsksForThisVersionOnLinuxWithEveryValueEncoded)
{
    // The name and language come from the language file; whatever they hold arrives as it was written.
    LanguageGuard texts({ s("SearchForUpdatesApp"), s("SearchForUpdatesLanguage") },
        { s("Kavelin & Co = +1 ü"), s("de-CH\n") });
    service.answer("/update/", FakeReply { .status = 200, .body = "false" });
    new online::UpdateConnection(false);
    ASSERT_TRUE(service.waitForRequests(1));

    const auto& request = service.requests.at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/update/");
    const QList<QPair<QString, QString>> expected { { s("name"), s("Kavelin & Co = +1 ü") },
        { s("version"), s("3.1") }, { s("language"), s("de-CH\n") }, { s("system"), s("linux") } };
    EXPECT_EQ(decodeForm(request.query), expected);
    // Plain values go out as they are.
    EXPECT_TRUE(request.query.endsWith("&version=3.1&language=de-CH%0A&system=linux"))
        << request.query.constData();
    // The check is a GET that carries no body and no Content-Type header.
    EXPECT_TRUE(request.body.isEmpty());
    EXPECT_TRUE(request.header("Content-Type").isEmpty());
}

// With showDialog false nothing may be shown, whatever the outcome. With it true, each outcome
// shows its own text, and a server error or unusable reply is told apart from a failed connection.
// No case opens the update window or plays a sound.
TEST_F(UpdateCheck, TellsEveryOutcomeOnlyWhenAsked)
{
    struct Case {
        const char* name;
        FakeReply reply;
        bool closed; // the port is closed: no reply at all
        bool showDialog;
        QStringList shown;
    };
    const QString noNew = core::multilingual::languageText("SearchForUpdatesNoNewVersion");
    const QString serverError = core::multilingual::languageText("SearchForUpdatesServerError");
    // The too-large reason is inserted into the connection-error text, as the update check is
    // expected to report it.
    const QString tooLong = core::multilingual::getString(
        s("SearchForUpdatesConnectionError"), core::multilingual::languageText("AppConnectionReplyTooLarge"));
    // An offer, and then more than the service may send: the whole reply counts as failed.
    const QByteArray longOffer = "Kavelin 3.2\nUpdate\nhttps://dl/x.dmg\nx.dmg\nhttps://page\n"
        + QByteArray(online::ServiceConnection::MaxReplySize, '\n');
    const Case cases[] = {
        { "no new version", { .status = 200, .body = "false" }, false, true, { noNew } },
        { "no new version, silent", { .status = 200, .body = "false" }, false, false, {} },
        { "false and a line end", { .status = 200, .body = "false\n" }, false, true, { serverError } },
        { "false and a line end, silent", { .status = 200, .body = "false\n" }, false, false, {} },
        { "404 false", { .status = 404, .body = "false" }, false, true, { serverError } },
        { "empty", { .status = 200, .body = "" }, false, true, { serverError } },
        { "500, silent", { .status = 500, .body = "oops" }, false, false, {} },
        { "closed, silent", {}, true, false, {} },
        { "an offer too long", { .status = 200, .body = longOffer }, false, true, { tooLong } },
        { "an offer too long, silent", { .status = 200, .body = longOffer }, false, false, {} },
        { "without end, silent",
            { .status = 200,
                .body = QByteArray(4096, '\n'),
                .chunked = true,
                .chunkSize = 4096,
                .endless = true },
            false, false, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's records are shared across cases, so they are emptied before each case.
        dialogs.fake->messages.clear();
        desktop.calls.clear();
        // Each case gets a service of its own, and the origin is pointed at it, so closing it or
        // giving it a reply touches only this case.
        testsupport::FakeService own;
        useServiceOrigin(own.origin());
        own.answer("/update/", c.reply);
        if (c.closed) own.close();

        bool done = false;
        auto* check = new online::UpdateConnection(c.showDialog);
        // The check deletes itself when it is done; its destroyed signal is the only sign the case
        // can wait for.
        QObject::connect(check, &QObject::destroyed, [&] { done = true; });
        ASSERT_TRUE(spinUntil([&] { return done; }));

        EXPECT_EQ(shownTexts(), c.shown);
        EXPECT_FALSE(online::updateWindowExists());
        EXPECT_TRUE(sounds.isEmpty());
    }
}

// The no-news notice has no icon, title, explanation, cancel button or parent, only OK, and the
// recorded desktop calls include no beep.
TEST_F(UpdateCheck, NoNewVersionIsAPlainNoticeWithoutBeep)
{
    service.answer("/update/", FakeReply { .status = 200, .body = "false" });
    new online::UpdateConnection(true);
    ASSERT_TRUE(spinUntil([&] { return !dialogs.fake->messages.isEmpty(); }));
    const auto& m = dialogs.fake->messages.at(0);
    EXPECT_EQ(m.icon, desktop::MessageIcon::None);
    EXPECT_TRUE(m.title.isEmpty());
    EXPECT_TRUE(m.explanation.isEmpty());
    EXPECT_EQ(m.actionButton, core::multilingual::languageText("ButtonOK"));
    EXPECT_TRUE(m.cancelButton.isEmpty());
    EXPECT_EQ(m.parent, nullptr);
    for (const auto& call : desktop.calls)
        EXPECT_NE(call.kind, QStringLiteral("beep"));
}

TEST_F(UpdateCheck, AClosedPortIsAConnectionErrorWithItsReason)
{
    service.close();
    new online::UpdateConnection(true);
    ASSERT_TRUE(spinUntil([&] { return !dialogs.fake->messages.isEmpty(); }));
    const QString text = shownTexts().at(0);
    // "@@" takes the place of the reason so that the text before it is the fixed opening that the
    // shown message must begin with.
    const QString withoutReason
        = core::multilingual::getString(s("SearchForUpdatesConnectionError"), s("@@"));
    EXPECT_TRUE(text.startsWith(withoutReason.section(s("@@"), 0, 0))) << text.toStdString();
    // An empty reason would leave "()" in the text.
    EXPECT_FALSE(text.contains(s("()"))) << "the reason is missing: " << text.toStdString();
}

// The offer's title holds markup, which must appear literally as the window title and as text. The
// message gets the title, the text for Upgrade and the file name, but not the two addresses. The
// check-at-startup box mirrors the searchForUpdates preference, set here opposite to showDialog.
// Exactly one new-version sound plays, and no message box appears even when dialogs are asked for.
TEST_F(UpdateCheck, ANewVersionSoundsAndFillsTheWindowSilentOrNot)
{
    for (const bool showDialog : { false, true }) {
        SCOPED_TRACE(showDialog);
        sounds.clear();
        app::kavelinApp().preferences()->searchForUpdates = !showDialog;
        service.answer("/update/",
            FakeReply { .status = 200,
                .body = "Kavelin 3.2 "
                        "<b>now</b>\r\nUpgrade\r\nhttps://dl.example/K.dmg\r\nK.dmg\r\nhttps://page.example/"
                        "\r\n" });
        new online::UpdateConnection(showDialog);
        // The wait needs a filled window, not only an existing one.
        ASSERT_TRUE(spinUntil(
            [&] { return online::updateWindowExists() && !online::updateWindow().fileName.isEmpty(); }));

        online::UpdateWindow& w = online::updateWindow();
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(w.windowTitle(), s("Kavelin 3.2 <b>now</b>"));
        EXPECT_EQ(w.messageField->toPlainText(),
            s("Kavelin 3.2 <b>now</b>\n") + core::multilingual::languageText("SearchForUpdatesUpgrade")
                + s("\n") + core::multilingual::getString(s("SearchForUpdatesFilename"), s("K.dmg"))
                + s("\n"));
        // Only the title is bold.
        QTextCursor cursor(w.messageField->document());
        cursor.movePosition(QTextCursor::NextCharacter);
        EXPECT_EQ(cursor.charFormat().fontWeight(), QFont::Bold);
        cursor.movePosition(QTextCursor::NextBlock);
        cursor.movePosition(QTextCursor::NextCharacter);
        EXPECT_NE(cursor.charFormat().fontWeight(), QFont::Bold);
        EXPECT_EQ(w.checkAtStartup->isChecked(), !showDialog);
        EXPECT_EQ(w.downloadAddress, s("https://dl.example/K.dmg"));
        EXPECT_EQ(w.fileName, s("K.dmg"));
        EXPECT_EQ(w.downloadPageUrl, s("https://page.example/"));
        EXPECT_EQ(sounds, QStringList { s("sndNewVersion.wav") });
        EXPECT_TRUE(dialogs.fake->messages.isEmpty());
        w.closeWindow();
        // Delivers pending deferred deletions so that the next iteration's wait cannot be met by
        // this closed window.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Without sound effects the offer comes silently.
    app::kavelinApp().preferences()->soundEffects = false;
    sounds.clear();
    // This check runs after the loop's last window was closed, and with sound effects off it must
    // play nothing.
    new online::UpdateConnection(false);
    ASSERT_TRUE(spinUntil(
        [&] { return online::updateWindowExists() && !online::updateWindow().fileName.isEmpty(); }));
    EXPECT_TRUE(sounds.isEmpty());
}

// The first offer fills the window with 1.dmg. The two checks after it, started together and not
// kept, each deliver the second offer. Three sounds, one per offer, show that both were handled.
// The same window object is expected, refilled with the second offer's title, page, text and file
// name.
TEST_F(UpdateCheck, TwoChecksAtOnceBothAnswerAndASecondOfferRefillsTheOneWindow)
{
    service.answer(
        "/update/", FakeReply { .status = 200, .body = "First\nUpdate\nhttps://a/1.dmg\n1.dmg\nhttps://p1" });
    new online::UpdateConnection(false);
    ASSERT_TRUE(spinUntil(
        [&] { return online::updateWindowExists() && online::updateWindow().fileName == s("1.dmg"); }));
    online::UpdateWindow* first = &online::updateWindow();

    // Two requests from one routine, neither kept by anyone: both reach their handlers.
    service.answer("/update/",
        FakeReply { .status = 200, .body = "Second\nUpgrade\nhttps://b/2.dmg\n2.dmg\nhttps://p2" });
    new online::UpdateConnection(true);
    new online::UpdateConnection(false);
    // Each offer sounds once.
    ASSERT_TRUE(spinUntil([&] { return sounds.size() == 3; }));
    EXPECT_EQ(&online::updateWindow(), first);
    EXPECT_EQ(first->windowTitle(), s("Second"));
    EXPECT_EQ(first->downloadPageUrl, s("https://p2"));
    EXPECT_TRUE(first->messageField->toPlainText().startsWith(s("Second\n")));
    EXPECT_EQ(first->fileName, s("2.dmg"));
}
