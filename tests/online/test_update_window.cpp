// The update window: its layout and states, the download into the user's download folder, and every way
// a download can end. Nothing half-received may ever stand under the final name.
#include "KilledRun.h"
#include "StepDoubles.h"
#include "UpdateWindowTest.h"
#include "core/Multilingual.h"
#include "core/NameDisplay.h"
#include "desktop/AccessKeys.h"
#include "engine/TaskError.h"
#include "engine/TaskFiles.h"
#include "online/UpdateConnection.h"
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QStandardPaths>
#include <QTest>
#include <QTextEdit>
#include <sys/stat.h>

namespace {

using testsupport::entries;
using testsupport::FakeReply;
using testsupport::readFile;
using testsupport::spinUntil;
using testsupport::writeFile;

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

// Each case gives an offered name, the address it came from and the expected plain name; when the
// offered name reduces to nothing, the expectations show the address's last path segment,
// percent-decoded, taking its place ("Kü.tar.gz", "hidden"), and "download" when that is empty
// too. The long-name expectations fit a budget of 247 bytes: 243 + 4 for ASCII; 121 × 2 + 4 = 246
// because a 122nd ü would reach 248; and 60 faces × 4 + 4 = 244 because a 61st would reach 248.
TEST(UpdateWindowRules, OfferedNamesBecomePlainNamesThatReadAsWhatTheyAre)
{
    // 296 ASCII letters plus ".dmg" give 300 bytes, well over any budget, so the cut must happen.
    const QString a296 = QString(296, u'a');
    const QString umlauts = QString(150, u'ü'); // two bytes each
    const QString faces
        = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(70); // four bytes each, a surrogate pair
    const struct {
        QString offered;
        const char* address;
        QString plain;
        // Defaults to the room a file system name leaves once a counter such as " 12" may still be
        // added; the last two cases shrink it to 8 and 13 bytes to reach the cut with short names.
        qsizetype maxBytes = NAME_MAX - online::UpdateWindow::CounterRoom;
    } cases[] = {
        { s("Kavelin 3.2.dmg"), "https://x/y", s("Kavelin 3.2.dmg") },
        { s("/etc/passwd"), "https://x/y", s("passwd") },
        { s(".."), "https://x/dl/K%C3%BC.tar.gz", s("Kü.tar.gz") },
        { s("a/"), "https://x/", s("download") },
        { s("tab\tand\nline"), "https://x/", s("tabandline") },
        { s("a\\b.zip"), "https://x/", s("a\\b.zip") },
        // Hidden names: the dots in front go, blanks among them too.
        { s("../../.bashrc"), "https://x/y", s("bashrc") },
        { s(". . .profile"), "https://x/y", s("profile") },
        { s("..."), "https://x/.hidden", s("hidden") },
        { s("..."), "https://x/...", s("download") },
        // C1 controls, and the marks and overrides that turn how a name reads: "exe.txt" on screen is
        // "txt.exe" on disk.
        { s("\u202Etxt.exe"), "https://x/", s("txt.exe") },
        { s("Tool\u2067 \u2069\u200E\u200F\u061C\u202A\u202B\u202C\u202D.dmg"), "https://x/",
            s("Tool .dmg") },
        { s("a\u0085b\u009Bc\u0080\u007F.zip"), "https://x/", s("abc.zip") },
        { s("one\u2028two\u2029.zip"), "https://x/", s("onetwo.zip") },
        // Blanks around a name go; a name of blanks only is none.
        { s("  Tool 3.2.dmg \t "), "https://x/y", s("Tool 3.2.dmg") },
        { s(" \u00A0\u2003 "), "https://x/dl/Tool.dmg", s("Tool.dmg") },
        { s("\u202E \u202C"), "https://x/", s("download") },
        // Too long for a file system's name, with room for a counter: cut before the extension, at a
        // character's start.
        { a296 + s(".dmg"), "https://x/", QString(243, u'a') + s(".dmg") },
        { umlauts + s(".zip"), "https://x/", QString(121, u'ü') + s(".zip") },
        { faces + s(".zip"), "https://x/", faces.left(120) + s(".zip") },
        { s("a.") + QString(300, u'b'), "https://x/", s("a.") + QString(245, u'b') },
        { s("Tool 3.2.dmg"), "https://x/", s("Tool.dmg"), 8 },
        { s("Tool        3.2.dmg"), "https://x/", s("Tool.dmg"), 13 },
    };
    // The two cases with small budgets show that blanks left at the end of a cut stem go as well:
    // "Tool        3.2" cut to 9 bytes leaves "Tool" and five blanks, and the expected result is
    // "Tool.dmg".
    for (const auto& c : cases) {
        const QString plain = online::UpdateWindow::plainFileName(c.offered, s(c.address), c.maxBytes);
        // The offered name goes through displayName for the failure message, so control and
        // direction marks in it print readably rather than reordering the output.
        EXPECT_EQ(plain, c.plain) << qPrintable(core::namedisplay::displayName(c.offered));
        // Checks the byte budget in the file system's own encoding, independently of the exact
        // expected text.
        EXPECT_LE(QFile::encodeName(plain).size(), c.maxBytes);
    }
}

// saveErrorText picks one of three texts by errno: lack of room, an unusable name, or any other
// failure.
TEST(UpdateWindowRules, AFailedSaveSaysWhatHappenedToTheFile)
{
    const QString folder = s("/home/u/Downloads");
    // The reason is passed as "@@", and section(...,0,0) keeps only what comes before it, so the
    // comparison ignores the part that varies with the error.
    const QString full = core::multilingual::languageText("SearchForUpdatesDiskFull", folder, s("@@"))
                             .section(s("@@"), 0, 0);
    const QString name
        = core::multilingual::languageText("SearchForUpdatesNameUnusable", folder, s("K.dmg"), s("@@"))
              .section(s("@@"), 0, 0);
    const QString other = core::multilingual::languageText("SearchForUpdatesSaveError", folder, s("@@"))
                              .section(s("@@"), 0, 0);
    const struct {
        int error;
        // A reference is enough because the three strings above outlive the table.
        const QString& text;
    } cases[] = {
        { ENOSPC, full },
        { EDQUOT, full },
        { EFBIG, full },
        { ENAMETOOLONG, name },
        { EINVAL, name },
        { EILSEQ, name },
        { EIO, other },
        { EACCES, other },
    };
    // ENOSPC, EDQUOT and EFBIG all mean the disk could not take the file; ENAMETOOLONG, EINVAL and
    // EILSEQ mean the name was refused; EIO and EACCES fall through to the general text.
    for (const auto& c : cases)
        EXPECT_TRUE(online::UpdateWindow::saveErrorText(c.error, folder, s("K.dmg")).startsWith(c.text))
            << c.error;
}

TEST(UpdateWindowRules, PlainHttpIsFetchedOverHttps)
{
    useServiceOrigin({});
    const struct {
        const char* given;
        const char* fetched;
    } cases[] = {
        { "http://dl.example/a.dmg", "https://dl.example/a.dmg" },
        { "https://dl.example/a.dmg", "https://dl.example/a.dmg" },
        // Only the first occurrence, wherever it stands.
        { "https://dl.example/?from=http://x", "https://dl.example/?from=https://x" },
        { "HTTP://dl.example/a.dmg", "http://dl.example/a.dmg" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(online::UpdateWindow::fetchedAddress(s(c.given)).toString(), s(c.fetched)) << c.given;
    // That unupgraded address, like an ftp one, must then be refused by isServiceUrlAllowed, so
    // nothing goes out over plain http.
    EXPECT_FALSE(online::services::isServiceUrlAllowed(
        online::UpdateWindow::fetchedAddress(s("HTTP://dl.example/a.dmg"))));
    EXPECT_FALSE(online::services::isServiceUrlAllowed(
        online::UpdateWindow::fetchedAddress(s("ftp://dl.example/a.dmg"))));
    useServiceOrigin(QString::fromLatin1(ClosedPort));
}

// The percentage is rounded down (199/200 gives 99, not 100), kept within 0 to 100, and absent
// when the total is zero or negative, which the window shows as a busy bar.
TEST(UpdateWindowRules, ProgressIsAPercentageOrBusyWhenTheTotalIsUnknown)
{
    const struct {
        qint64 received, total;
        std::optional<int> percent;
    } cases[] = {
        { 0, 100, 0 },
        { 50, 200, 25 },
        { 199, 200, 99 },
        { 300, 200, 100 },
        { -5, 200, 0 },
        { 10, 0, std::nullopt },
        { 10, -1, std::nullopt },
        { qint64(1) << 62, (qint64(1) << 62) + 1, 99 },
    };
    // 2^62 × 100 exceeds qint64, so the last case gives 99 only if the percentage is worked out
    // without that product.
    for (const auto& c : cases)
        EXPECT_EQ(online::UpdateWindow::progressPercent(c.received, c.total), c.percent)
            << c.received << "/" << c.total;
}

TEST_F(UpdateWindowTest, OpensAsTheOfferWithItsControlsInPlace)
{
    // offer opens the window for the given name with the fixture's fake service set to answer with
    // the given reply.
    online::UpdateWindow& w = offer(s("K.dmg"), FakeReply {});
    // The geometry expectations below fit this width: Download ends at 348 + 129 = 477, 20 short
    // of 497, and Cancel ends at 336, 12 before it.
    EXPECT_EQ(w.size(), QSize(497, 217));
    EXPECT_EQ(w.windowModality(), Qt::ApplicationModal);
    // With no close, minimise or maximise button, the window ends only through its own buttons or
    // keys.
    EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(w.heading->text(), core::multilingual::languageText("SearchForUpdatesNewVersion"));
    // withoutAccessKey drops the keyboard mnemonic marker, so the caption can be compared with the
    // plain language text.
    EXPECT_EQ(desktop::withoutAccessKey(w.downloadButton->text()),
        core::multilingual::languageText("ButtonDownloadNow"));
    EXPECT_EQ(
        desktop::withoutAccessKey(w.cancelButton->text()), core::multilingual::languageText("ButtonCancel"));
    EXPECT_EQ(desktop::withoutAccessKey(w.checkAtStartup->text()),
        core::multilingual::languageText("SearchForUpdatesSearchAtStartup"));
    EXPECT_EQ(w.downloadButton->geometry(), QRect(348, 145, 129, 20));
    EXPECT_EQ(w.cancelButton->geometry(), QRect(236, 145, 100, 20));
    EXPECT_FALSE(w.downloadBar->isVisible());
    EXPECT_TRUE(w.messageField->isReadOnly());
    EXPECT_TRUE(w.downloadButton->isDefault());
}

TEST_F(UpdateWindowTest, TheBoxSetsThePreferenceAtOnce)
{
    online::UpdateWindow& w = offer(s("K.dmg"), FakeReply {});
    // The box must start checked; otherwise the two clicks below would test the opposite order.
    ASSERT_TRUE(w.checkAtStartup->isChecked());
    // The preference changes on each click, while the window is still open and without any button
    // pressed.
    w.checkAtStartup->click();
    EXPECT_FALSE(app::kavelinApp().preferences()->searchForUpdates);
    w.checkAtStartup->click();
    EXPECT_TRUE(app::kavelinApp().preferences()->searchForUpdates);
}

TEST_F(UpdateWindowTest, ReturnDownloadsByteForByteOpensRevealsAndAsksToQuit)
{
    // 3 MiB plus 17 bytes, so the size is not a round number of megabytes.
    const QByteArray body = testsupport::randomBytes(3 * 1024 * 1024 + 17, 7);
    online::UpdateWindow& w = offer(s("Kavelin 3.2.dmg"), FakeReply { .status = 200, .body = body });
    QTest::keyClick(&w, Qt::Key_Return);

    // Downloading: the button gone, Cancel at the right edge, the bar showing.
    EXPECT_FALSE(w.downloadButton->isVisible());
    // While downloading, Cancel takes the right margin Download had: 497 − 100 − 20 = 377.
    EXPECT_EQ(w.cancelButton->x(), 497 - 100 - 20);
    EXPECT_TRUE(w.downloadBar->isVisible());

    // waitClosed waits for the window to close on its own after the download ends.
    ASSERT_TRUE(waitClosed());
    const QString file = downloads + s("/Kavelin 3.2.dmg");
    // Only the final file remains, with no temporary next to it.
    EXPECT_EQ(entries(downloads), QStringList { s("Kavelin 3.2.dmg") });
    EXPECT_TRUE(readFile(file) == body);
    // Opened by whatever the desktop associates with it, so it must never be executable.
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    // 0111 covers the execute bits for owner, group and others; none may be set.
    EXPECT_EQ(st.st_mode & 0111, 0u);
    // Exactly two desktop calls, in order: open the file, then show it in its folder.
    ASSERT_EQ(desktop.calls.size(), 2);
    EXPECT_EQ(desktop.calls.at(0).kind, s("open"));
    EXPECT_EQ(desktop.calls.at(0).targets, QStringList { file });
    EXPECT_EQ(desktop.calls.at(1).kind, s("show"));
    EXPECT_EQ(desktop.calls.at(1).targets, QStringList { file });
    EXPECT_EQ(quitRequests, 1);
    EXPECT_TRUE(dialogs.fake->messages.isEmpty());
    // The address was the one offered, on https, and only the fake was asked.
    EXPECT_EQ(service.requests.last().path, "/files/Kavelin%203.2.dmg");
}

TEST_F(UpdateWindowTest, TheDownloadTakesANameFreeInTheFolder)
{
    const struct {
        const char* offered;
        QStringList existing;
        const char* saved;
    } cases[] = {
        { "Tool.dmg", {}, "Tool.dmg" },
        { "Tool.dmg", { s("Tool.dmg") }, "Tool 1.dmg" },
        { "Tool.dmg", { s("Tool.dmg"), s("Tool 1.dmg") }, "Tool 2.dmg" },
        { "archive.tar.gz", { s("archive.tar.gz") }, "archive.tar 1.gz" },
        { "Setup", { s("Setup") }, "Setup 1" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved);
        // Each case starts from an empty folder, so files from the previous case cannot take
        // names.
        QDir(downloads).removeRecursively();
        QDir().mkpath(downloads);
        for (const QString& e : c.existing)
            writeFile(downloads + QLatin1Char('/') + e, "mine");
        online::UpdateWindow& w = offer(s(c.offered), FakeReply { .status = 200, .body = "new version" });
        QTest::keyClick(&w, Qt::Key_Return);
        ASSERT_TRUE(waitClosed());
        EXPECT_EQ(readFile(downloads + QLatin1Char('/') + s(c.saved)), QByteArray("new version"));
        for (const QString& e : c.existing)
            EXPECT_EQ(readFile(downloads + QLatin1Char('/') + e), QByteArray("mine"));
        // Exactly one new entry: the download, and no temporary.
        EXPECT_EQ(entries(downloads).size(), c.existing.size() + 1);
    }
}

// A file said to be packed is the file all the same: it is saved as it came, byte for byte.
TEST_F(UpdateWindowTest, ADownloadSaidToBePackedIsSavedAsItCame)
{
    FakeReply packed { .status = 200, .body = testsupport::randomBytes(256 * 1024, 11) };
    packed.headers = { { "Content-Encoding", "gzip" } };
    online::UpdateWindow& w = offer(s("Tool.tar.gz"), packed);
    QTest::keyClick(&w, Qt::Key_Return);
    ASSERT_TRUE(waitClosed());
    EXPECT_TRUE(dialogs.fake->messages.isEmpty()) << qPrintable(shownTexts().join(QLatin1Char('\n')));
    EXPECT_TRUE(readFile(downloads + s("/Tool.tar.gz")) == packed.body);
    EXPECT_EQ(quitRequests, 1);
}

TEST_F(UpdateWindowTest, ANameTakenDuringTheDownloadIsLeftAlone)
{
    FakeReply slow { .status = 200, .body = "the new version" };
    slow.chunked = true;
    slow.chunkSize = 4;
    slow.chunkDelayMs = 50;
    online::UpdateWindow& w = offer(s("Tool.dmg"), slow);
    QTest::keyClick(&w, Qt::Key_Return);
    writeFile(downloads + s("/Tool.dmg"), "someone else's");
    ASSERT_TRUE(waitClosed());
    // The name is settled only when the file is complete, and a file found under it then is kept,
    // not replaced.
    EXPECT_EQ(readFile(downloads + s("/Tool.dmg")), QByteArray("someone else's"));
    EXPECT_EQ(readFile(downloads + s("/Tool 1.dmg")), QByteArray("the new version"));
}

TEST_F(UpdateWindowTest, ADownloadRemovesWhatAKilledOneLeftButNoFileThatOnlyLooksLikeIt)
{
    // Where the file system keeps no file without a name, a download that was killed left a hidden one.
    const testsupport::KilledRun killed = testsupport::killRunWithTemporaries({ downloads }, s("Tool.dmg"));
    ASSERT_EQ(killed.temporaries.size(), 1);
    // A hidden file of the user's whose name has a similar form; the cleanup must not take it for
    // a leftover.
    writeFile(downloads + s("/.notes.kavelin-a1b2c3"), "mine");
    online::UpdateWindow& w = offer(s("Tool.dmg"), FakeReply { .status = 200, .body = "new version" });
    QTest::keyClick(&w, Qt::Key_Return);
    ASSERT_TRUE(waitClosed());
    // Afterwards only the user's file and the new download remain: the killed run's temporary is
    // gone.
    EXPECT_EQ(entries(downloads), (QStringList { s(".notes.kavelin-a1b2c3"), s("Tool.dmg") }));
    EXPECT_EQ(readFile(downloads + s("/.notes.kavelin-a1b2c3")), QByteArray("mine"));
    EXPECT_EQ(readFile(downloads + s("/Tool.dmg")), QByteArray("new version"));
}

TEST_F(UpdateWindowTest, EveryOtherEndLeavesNothingBehind)
{
    // Only the fixed text before the "@@" reason is compared, as in
    // AFailedSaveSaysWhatHappenedToTheFile.
    const QString connectionError
        = core::multilingual::getString(s("SearchForUpdatesConnectionError"), s("@@")).section(s("@@"), 0, 0);
    FakeReply dropped { .status = 200, .body = testsupport::randomBytes(2 * 1024 * 1024, 3) };
    // The connection breaks after 1 MiB of the 2 MiB body, so part of the file has already been
    // written.
    dropped.dropAfter = 1024 * 1024;
    FakeReply stalled { .status = 200, .body = "x" };
    // The stalled reply never sends its body, so the download can only end through Escape.
    stalled.never = true;
    FakeReply headerWithoutEnd;
    // The header line never ends: "a" is sent again and again after "X-Big: ".
    headerWithoutEnd.raw = "HTTP/1.1 200 OK\r\nX-Big: ";
    headerWithoutEnd.rawRepeated = "a";
    const struct {
        const char* name;
        FakeReply reply;
        bool escapeWhileRunning;
        // An empty text means the case must end without any message.
        QString shownStart;
    } cases[] = {
        { "status 500", { .status = 500, .body = "<html>server error</html>" }, false,
            core::multilingual::languageText("SearchForUpdatesServerError") },
        { "status 404", { .status = 404, .body = "" }, false,
            core::multilingual::languageText("SearchForUpdatesServerError") },
        { "connection dropped mid-body", dropped, false, connectionError },
        // Not the connection's fault: the service sent what no service sends.
        { "a header without end", headerWithoutEnd, false,
            core::multilingual::languageText("SearchForUpdatesServerError") },
        { "escape during the download", stalled, true, {} },
    };
    // The file waits without a name, or under a hidden one where the file system cannot do that.
    for (const bool hidden : { false, true })
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(hidden ? "waiting under a hidden name" : "waiting without a name");
            dialogs.fake->messages.clear();
            desktop.calls.clear();
            online::UpdateWindow& w = offer(s("Tool.dmg"), c.reply);
            // Switches between a temporary without a name and a hidden named one, so both ways of
            // waiting are checked against every case.
            w.writing.hiddenTemporaries = hidden;
            QTest::keyClick(&w, Qt::Key_Return);
            if (c.escapeWhileRunning) {
                // Escape must land while the download runs, so the test first waits for the file
                // request to reach the fake service.
                ASSERT_TRUE(spinUntil([&] { return service.requests.last().path == "/files/Tool.dmg"; }));
                ASSERT_TRUE(online::updateWindowExists());
                // Mid-download the folder holds nothing, or only one hidden entry, never a file
                // under a visible name.
                const QStringList waiting = entries(downloads);
                if (hidden) {
                    ASSERT_EQ(waiting.size(), 1);
                    EXPECT_TRUE(waiting.at(0).startsWith(QLatin1Char('.')));
                } else {
                    EXPECT_EQ(waiting, QStringList());
                }
                QTest::keyClick(&w, Qt::Key_Escape);
            }
            ASSERT_TRUE(waitClosed());
            // Whatever the end, the folder is left empty.
            EXPECT_EQ(entries(downloads), QStringList());
            if (c.shownStart.isEmpty()) {
                EXPECT_TRUE(dialogs.fake->messages.isEmpty());
            } else {
                ASSERT_EQ(shownTexts().size(), 1);
                EXPECT_TRUE(shownTexts().at(0).startsWith(c.shownStart)) << shownTexts().at(0).toStdString();
            }
            // A failed or cancelled download never asks to quit and never opens anything.
            EXPECT_EQ(quitRequests, 0);
            for (const auto& call : desktop.calls)
                EXPECT_NE(call.kind, s("open"));
        }
}

TEST_F(UpdateWindowTest, ADiskThatCannotTakeTheFileIsToldAsSuchNotAsTheNetwork)
{
    const struct {
        const char* name;
        testsupport::WriteFault fault;
        const char* key;
    } cases[] = {
        { "disk full", { ENOSPC, 1024 * 1024, false }, "SearchForUpdatesDiskFull" },
        { "quota used up", { EDQUOT, 0, false }, "SearchForUpdatesDiskFull" },
        { "file size limit", { EFBIG, 1000, false }, "SearchForUpdatesDiskFull" },
        { "full when synced", { ENOSPC, 0, true }, "SearchForUpdatesDiskFull" },
        { "disk failing", { EIO, 4096, false }, "SearchForUpdatesSaveError" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.fake->messages.clear();
        desktop.calls.clear();
        online::UpdateWindow& w
            = offer(s("Tool.dmg"), FakeReply { .status = 200, .body = testsupport::randomBytes(2 << 20, 5) });
        w.writing.disk = std::make_shared<testsupport::FailingDisk>(c.fault);
        QTest::keyClick(&w, Qt::Key_Return);
        ASSERT_TRUE(waitClosed());
        EXPECT_EQ(entries(downloads), QStringList());
        // The shown text must be exactly the disk-side message, built from the folder's display
        // name and the system's reason for the errno, never the connection error.
        EXPECT_EQ(shownTexts(),
            QStringList { core::multilingual::languageText(c.key, core::namedisplay::displayName(downloads),
                engine::TaskError::systemReason(c.fault.error)) });
        EXPECT_EQ(quitRequests, 0);
        for (const auto& call : desktop.calls)
            EXPECT_NE(call.kind, s("open"));
    }
}

TEST_F(UpdateWindowTest, ANameTooLongForTheDiskIsCutBeforeTheDownloadStarts)
{
    const QByteArray body = testsupport::randomBytes(1024 * 1024, 9);
    online::UpdateWindow& w
        = offer(QString(296, u'K') + s(".dmg"), FakeReply { .status = 200, .body = body });
    QTest::keyClick(&w, Qt::Key_Return);
    ASSERT_TRUE(waitClosed());
    // 4 is the length of ".dmg": the stem takes the rest of the budget left after the counter's
    // room.
    const QString saved = QString(NAME_MAX - online::UpdateWindow::CounterRoom - 4, u'K') + s(".dmg");
    EXPECT_EQ(entries(downloads), QStringList { saved });
    EXPECT_TRUE(readFile(downloads + QLatin1Char('/') + saved) == body);
    // Cutting the name beforehand means the save meets no name error, so no message appears and
    // the quit is asked for as after any success.
    EXPECT_TRUE(dialogs.fake->messages.isEmpty()) << qPrintable(shownTexts().join(QLatin1Char('\n')));
    EXPECT_EQ(quitRequests, 1);
}

TEST_F(UpdateWindowTest, CancelInTheOfferFetchesNothing)
{
    online::UpdateWindow& w = offer(s("Tool.dmg"), FakeReply { .status = 200, .body = "x" });
    // Requests made while offering are counted, so only ones made after Escape would show.
    const int asked = service.requests.size();
    QTest::keyClick(&w, Qt::Key_Escape);
    ASSERT_TRUE(waitClosed());
    // Gives a request that might still be on its way time to arrive before the count is compared.
    QTest::qWait(50);
    EXPECT_EQ(service.requests.size(), asked);
    EXPECT_EQ(entries(downloads), QStringList());
    EXPECT_TRUE(dialogs.fake->messages.isEmpty());
}

TEST_F(UpdateWindowTest, WithoutAUsableDownloadFolderThePageOpensInstead)
{
    // With the downloads folder gone, Download opens the download page in the browser instead of
    // fetching.
    QDir(downloads).removeRecursively();
    online::UpdateWindow& w = offer(s("Tool.dmg"), FakeReply { .status = 200, .body = "x" });
    const int asked = service.requests.size();
    QTest::keyClick(&w, Qt::Key_Return);
    ASSERT_TRUE(waitClosed());
    ASSERT_EQ(desktop.calls.size(), 1);
    EXPECT_EQ(desktop.calls.at(0).kind, s("url"));
    EXPECT_EQ(desktop.calls.at(0).targets, QStringList { s("https://www.kavelin.invalid/download") });
    EXPECT_EQ(service.requests.size(), asked);
    // The folder is not created in the process.
    EXPECT_FALSE(QFileInfo::exists(downloads));
    EXPECT_TRUE(dialogs.fake->messages.isEmpty());
}
