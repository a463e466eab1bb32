// The update window: its layout and states, the download into the user's download folder, and every way
// a download can end. Nothing half-received may ever stand under the final name.
#include "OnlineHarness.h"
#include "core/Multilingual.h"
#include "desktop/AccessKeys.h"
#include "online/claSearchForUpdates.h"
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

class UpdateWindowTest : public OnlineTest {
protected:
    QString downloads;

    void SetUp() override
    {
        OnlineTest::SetUp();
        downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        QDir(downloads).removeRecursively();
        QDir().mkpath(downloads);
    }

    // An offer of name at the fake's /files/ path, answered by reply; the window as the check left it.
    winUpdate& offer(const QString& name, const FakeReply& reply)
    {
        service.answer("/files/" + QUrl::toPercentEncoding(name), reply);
        service.answer("/update/",
            FakeReply { .status = 200,
                .body = "Kavelin 3.2\nUpdate\nhttp://dl.kavelin.invalid/files/" + name.toUtf8() + "\n"
                    + name.toUtf8() + "\nhttps://www.kavelin.invalid/download" });
        new claSearchForUpdates(true);
        EXPECT_TRUE(spinUntil([&] { return UpdateWindowExists() && UpdateWindow().FileName == name; }));
        return UpdateWindow();
    }

    bool waitClosed()
    {
        return spinUntil([] { return !UpdateWindowExists(); });
    }
};

} // namespace

TEST(UpdateWindowRules, OfferedNamesBecomePlainFileNames)
{
    const struct {
        const char* offered;
        const char* address;
        const char* plain;
    } cases[] = {
        { "Kavelin 3.2.dmg", "https://x/y", "Kavelin 3.2.dmg" },
        { "../../.bashrc", "https://x/y", ".bashrc" },
        { "/etc/passwd", "https://x/y", "passwd" },
        { "..", "https://x/dl/K%C3%BC.tar.gz", "Kü.tar.gz" },
        { "a/", "https://x/", "download" },
        { "tab\tand\nline", "https://x/", "tabandline" },
        { "a\\b.zip", "https://x/", "a\\b.zip" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(winUpdate::PlainFileName(s(c.offered), s(c.address)), s(c.plain)) << c.offered;
}

TEST(UpdateWindowRules, PlainHttpIsFetchedOverHttps)
{
    services::SetOriginOverrideForTests(std::nullopt);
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
        EXPECT_EQ(winUpdate::FetchedAddress(s(c.given)).toString(), s(c.fetched)) << c.given;
    EXPECT_FALSE(services::IsServiceUrlAllowed(winUpdate::FetchedAddress(s("HTTP://dl.example/a.dmg"))));
    EXPECT_FALSE(services::IsServiceUrlAllowed(winUpdate::FetchedAddress(s("ftp://dl.example/a.dmg"))));
    services::SetOriginOverrideForTests(QUrl(QString::fromLatin1(ClosedPort)));
}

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
    for (const auto& c : cases)
        EXPECT_EQ(winUpdate::ProgressPercent(c.received, c.total), c.percent) << c.received << "/" << c.total;
}

TEST_F(UpdateWindowTest, OpensAsTheOfferWithItsControlsInPlace)
{
    winUpdate& w = offer(s("K.dmg"), FakeReply {});
    EXPECT_EQ(w.size(), QSize(497, 217));
    EXPECT_EQ(w.windowModality(), Qt::ApplicationModal);
    EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(w.heading->text(), Multilingual::Text("SearchForUpdatesNewVersion"));
    EXPECT_EQ(platform::withoutAccessKey(w.pusDownload->text()), Multilingual::Text("ButtonDownloadNow"));
    EXPECT_EQ(platform::withoutAccessKey(w.pusCancel->text()), Multilingual::Text("ButtonCancel"));
    EXPECT_EQ(platform::withoutAccessKey(w.cheCheckAtStartup->text()),
        Multilingual::Text("SearchForUpdatesSearchAtStartup"));
    EXPECT_EQ(w.pusDownload->geometry(), QRect(348, 145, 129, 20));
    EXPECT_EQ(w.pusCancel->geometry(), QRect(236, 145, 100, 20));
    EXPECT_FALSE(w.proDownload->isVisible());
    EXPECT_TRUE(w.txtMessage->isReadOnly());
    EXPECT_TRUE(w.pusDownload->isDefault());
}

TEST_F(UpdateWindowTest, TheBoxSetsThePreferenceAtOnce)
{
    winUpdate& w = offer(s("K.dmg"), FakeReply {});
    ASSERT_TRUE(w.cheCheckAtStartup->isChecked());
    w.cheCheckAtStartup->click();
    EXPECT_FALSE(App().Preferences->SearchForUpdates);
    w.cheCheckAtStartup->click();
    EXPECT_TRUE(App().Preferences->SearchForUpdates);
}

TEST_F(UpdateWindowTest, ReturnDownloadsByteForByteOpensRevealsAndAsksToQuit)
{
    const QByteArray body = testsupport::randomBytes(3 * 1024 * 1024 + 17, 7);
    winUpdate& w = offer(s("Kavelin 3.2.dmg"), FakeReply { .status = 200, .body = body });
    QTest::keyClick(&w, Qt::Key_Return);

    // Downloading: the button gone, Cancel at the right edge, the bar showing.
    EXPECT_FALSE(w.pusDownload->isVisible());
    EXPECT_EQ(w.pusCancel->x(), 497 - 100 - 20);
    EXPECT_TRUE(w.proDownload->isVisible());

    ASSERT_TRUE(waitClosed());
    const QString file = downloads + s("/Kavelin 3.2.dmg");
    EXPECT_EQ(entries(downloads), QStringList { s("Kavelin 3.2.dmg") });
    EXPECT_TRUE(readFile(file) == body);
    // Opened by whatever the desktop associates with it, so it must never be executable.
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);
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
        QDir(downloads).removeRecursively();
        QDir().mkpath(downloads);
        for (const QString& e : c.existing)
            writeFile(downloads + QLatin1Char('/') + e, "mine");
        winUpdate& w = offer(s(c.offered), FakeReply { .status = 200, .body = "new version" });
        QTest::keyClick(&w, Qt::Key_Return);
        ASSERT_TRUE(waitClosed());
        EXPECT_EQ(readFile(downloads + QLatin1Char('/') + s(c.saved)), QByteArray("new version"));
        for (const QString& e : c.existing)
            EXPECT_EQ(readFile(downloads + QLatin1Char('/') + e), QByteArray("mine"));
        EXPECT_EQ(entries(downloads).size(), c.existing.size() + 1);
    }
}

TEST_F(UpdateWindowTest, ANameTakenDuringTheDownloadIsLeftAlone)
{
    FakeReply slow { .status = 200, .body = "the new version" };
    slow.chunked = true;
    slow.chunkSize = 4;
    slow.chunkDelayMs = 50;
    winUpdate& w = offer(s("Tool.dmg"), slow);
    QTest::keyClick(&w, Qt::Key_Return);
    writeFile(downloads + s("/Tool.dmg"), "someone else's");
    ASSERT_TRUE(waitClosed());
    EXPECT_EQ(readFile(downloads + s("/Tool.dmg")), QByteArray("someone else's"));
    EXPECT_EQ(readFile(downloads + s("/Tool 1.dmg")), QByteArray("the new version"));
}

TEST_F(UpdateWindowTest, EveryOtherEndLeavesNothingBehind)
{
    const QString connectionError
        = Multilingual::GetString(s("SearchForUpdatesConnectionError"), s("@@")).section(s("@@"), 0, 0);
    FakeReply dropped { .status = 200, .body = testsupport::randomBytes(2 * 1024 * 1024, 3) };
    dropped.dropAfter = 1024 * 1024;
    FakeReply stalled { .status = 200, .body = "x" };
    stalled.never = true;
    const struct {
        const char* name;
        FakeReply reply;
        bool escapeWhileRunning;
        QString shownStart;
    } cases[] = {
        { "status 500", { .status = 500, .body = "<html>server error</html>" }, false,
            Multilingual::Text("SearchForUpdatesServerError") },
        { "status 404", { .status = 404, .body = "" }, false,
            Multilingual::Text("SearchForUpdatesServerError") },
        { "connection dropped mid-body", dropped, false, connectionError },
        { "escape during the download", stalled, true, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.fake->messages.clear();
        desktop.calls.clear();
        winUpdate& w = offer(s("Tool.dmg"), c.reply);
        QTest::keyClick(&w, Qt::Key_Return);
        if (c.escapeWhileRunning) {
            ASSERT_TRUE(spinUntil([&] { return service.requests.last().path == "/files/Tool.dmg"; }));
            ASSERT_TRUE(UpdateWindowExists());
            QTest::keyClick(&w, Qt::Key_Escape);
        }
        ASSERT_TRUE(waitClosed());
        EXPECT_EQ(entries(downloads), QStringList());
        if (c.shownStart.isEmpty()) {
            EXPECT_TRUE(dialogs.fake->messages.isEmpty());
        } else {
            ASSERT_EQ(shownTexts().size(), 1);
            EXPECT_TRUE(shownTexts().at(0).startsWith(c.shownStart)) << shownTexts().at(0).toStdString();
        }
        EXPECT_EQ(quitRequests, 0);
        for (const auto& call : desktop.calls)
            EXPECT_NE(call.kind, s("open"));
    }
}

TEST_F(UpdateWindowTest, CancelInTheOfferFetchesNothing)
{
    winUpdate& w = offer(s("Tool.dmg"), FakeReply { .status = 200, .body = "x" });
    const int asked = service.requests.size();
    QTest::keyClick(&w, Qt::Key_Escape);
    ASSERT_TRUE(waitClosed());
    QTest::qWait(50);
    EXPECT_EQ(service.requests.size(), asked);
    EXPECT_EQ(entries(downloads), QStringList());
    EXPECT_TRUE(dialogs.fake->messages.isEmpty());
}

TEST_F(UpdateWindowTest, WithoutAUsableDownloadFolderThePageOpensInstead)
{
    QDir(downloads).removeRecursively();
    winUpdate& w = offer(s("Tool.dmg"), FakeReply { .status = 200, .body = "x" });
    const int asked = service.requests.size();
    QTest::keyClick(&w, Qt::Key_Return);
    ASSERT_TRUE(waitClosed());
    ASSERT_EQ(desktop.calls.size(), 1);
    EXPECT_EQ(desktop.calls.at(0).kind, s("url"));
    EXPECT_EQ(desktop.calls.at(0).targets, QStringList { s("https://www.kavelin.invalid/download") });
    EXPECT_EQ(service.requests.size(), asked);
    EXPECT_FALSE(QFileInfo::exists(downloads));
    EXPECT_TRUE(dialogs.fake->messages.isEmpty());
}
