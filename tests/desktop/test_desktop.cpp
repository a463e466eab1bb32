/*
 * Checks the desktop layer's calls out of the program. It covers which web addresses openUrl hands
 * on, how showFiles and openFile reach a file: handler when called from a worker thread, that
 * beeps from any thread reach the recorder on the main thread, and how darkAppearance reads the
 * application palette. Hand-offs are seen either through ScopedDesktopRecorder or through a file:
 * URL handler installed in QDesktopServices. Calls made on a worker are awaited with spinUntil,
 * since they arrive only once the main thread's event loop runs.
 */
#include "DesktopTestEnv.h"
#include "TestEnv.h"
#include "desktop/Desktop.h"
#include "platform/MainQueue.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QPalette>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace platform;
using namespace desktop;

using testsupport::ScopedDesktopRecorder;
using testsupport::spinUntil;

namespace {

// Stands in for the desktop's handler of file: URLs, below the platform layer.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Every URL delivered, in arrival order; tests compare the whole list, so a duplicate or an
    // extra opening shows as a mismatch.
    QList<QUrl> urls;
    // Counts deliveries that ran off the main thread; every test expects this to stay zero.
    int offMain = 0;
public slots:
    // QDesktopServices finds this slot by the name "open" given to setUrlHandler, so a renamed
    // slot would no longer be reached.
    void open(const QUrl& url)
    {
        if (!platform::onMainThread()) ++offMain;
        urls << url;
    }
};

// Routes file: URLs to the catcher for as long as the object lives and removes the handler on
// destruction, so a later test does not deliver into a dead catcher.
struct CatchFileUrls {
    UrlCatcher catcher;
    CatchFileUrls() { QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open"); }
    ~CatchFileUrls() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
};

TEST(Desktop, OnlyWebAddressesAreOpened)
{
    QStringList recorded;
    // Each call reaching the recorder must be a url call; its targets are gathered to compare, in
    // order, with the cases that expect an opening.
    ScopedDesktopRecorder recorder([&](const desktop::DesktopCall& c) {
        EXPECT_EQ(c.kind, QStringLiteral("url"));
        recorded << c.targets;
    });
    struct Case {
        const char* url;
        const char* opened; // as handed to the desktop; nullptr: refused
    };
    // Only http and https addresses with a host are expected to open, in normalised form: the
    // upper-case scheme and host of the third case come out lower case, and the non-ASCII bytes of
    // the fourth are percent-encoded. Anything else, including an http URL without a host and the
    // empty string, must make openUrl return false.
    const Case cases[] = {
        { "http://example.org/news?x=1", "http://example.org/news?x=1" },
        { "https://example.org/", "https://example.org/" },
        { "HTTPS://Example.org/Download", "https://example.org/Download" },
        { "https://example.org/a b/\xC3\xA4?q=\xC3\xBC", "https://example.org/a%20b/%C3%A4?q=%C3%BC" },
        { "ftp://example.org/file", nullptr },
        { "file:///etc/passwd", nullptr },
        { "mailto:someone@example.org", nullptr },
        { "javascript:alert(1)", nullptr },
        { "kavelin://open", nullptr },
        { "http:///no-host", nullptr },
        { "", nullptr },
    };
    QStringList expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // openUrl's result must match whether the case expects an opening; expected collects the
        // opened forms in case order.
        EXPECT_EQ(desktop::openUrl(QUrl(QString::fromUtf8(c.url))), c.opened != nullptr);
        if (c.opened) expected << QString::fromLatin1(c.opened);
    }
    EXPECT_EQ(recorded, expected);
}

TEST(Desktop, RevealWithoutFileManagerOpensAtMostThreeParentFolders)
{
    // No session bus in the private environment: the folders are opened instead.
    const QByteArray savedBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // Without a session bus, the reveal cannot reach a file manager; the variable is put back
    // below before any ASSERT can leave the test.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    CatchFileUrls files;
    // Two items share /d1, so the distinct parents in first-seen order are /d1, /d2, /d3/sub and
    // /d4; only the first three are expected to open.
    const platform::ItemList items = {
        platform::Item(QStringLiteral("/d1/a.001")),
        platform::Item(QStringLiteral("/d1/a.002")),
        platform::Item(QStringLiteral("/d2/b")),
        platform::Item(QStringLiteral("/d3/sub/c")),
        platform::Item(QStringLiteral("/d4/d")),
    };
    // showFiles returns on the worker before anything opens; the openings must be queued to the
    // main thread, which spinUntil then lets run.
    std::thread worker([&] { desktop::showFiles(items); });
    worker.join();
    const bool opened = spinUntil([&] { return !files.catcher.urls.isEmpty(); });
    if (!savedBus.isNull()) qputenv("DBUS_SESSION_BUS_ADDRESS", savedBus);
    ASSERT_TRUE(opened);
    // One more pass of the event loop lets any further queued opening arrive, so a fourth folder
    // would show up in the comparison below.
    QCoreApplication::processEvents();
    EXPECT_EQ(files.catcher.offMain, 0);
    EXPECT_EQ(files.catcher.urls,
        (QList<QUrl> { QUrl::fromLocalFile(QStringLiteral("/d1")), QUrl::fromLocalFile(QStringLiteral("/d2")),
            QUrl::fromLocalFile(QStringLiteral("/d3/sub")) }));
}

TEST(Desktop, FileOpenedFromAWorkerIsOpenedOnTheMainThread)
{
    CatchFileUrls files;
    // The name holds non-ASCII letters, a space and a '#', which a URL built from the path as text
    // would misread; the catcher must receive exactly QUrl::fromLocalFile(path).
    const QString path = testsupport::writeFile(
        testsupport::freshFolder() + QStringLiteral("/r\u00e9sum\u00e9 #1.txt"), "x");
    std::atomic<bool> accepted { false };
    // openFile only accepts the request on the worker; the opening itself arrives later on the
    // main thread.
    std::thread worker([&] { accepted = desktop::openFile(path); });
    worker.join();
    EXPECT_TRUE(accepted);
    ASSERT_TRUE(spinUntil([&] { return !files.catcher.urls.isEmpty(); }));
    EXPECT_EQ(files.catcher.offMain, 0);
    EXPECT_EQ(files.catcher.urls, QList<QUrl> { QUrl::fromLocalFile(path) });
}

TEST(Desktop, BeepsGoToTheRecorderOnTheMainThread)
{
    QList<desktop::DesktopCall> calls;
    int offMain = 0;
    ScopedDesktopRecorder recorder([&](const desktop::DesktopCall& c) {
        if (!platform::onMainThread()) ++offMain;
        calls << c;
    });
    // On the main thread the beep reaches the recorder at once, before beep returns.
    desktop::beep();
    ASSERT_EQ(calls.size(), 1);
    std::thread worker([] { desktop::beep(); });
    worker.join();
    // The worker's beep waits for the main queue like any other call of a worker.
    EXPECT_EQ(calls.size(), 1);
    // Spinning the event loop is what delivers the worker's beep.
    ASSERT_TRUE(spinUntil([&] { return calls.size() == 2; }));
    EXPECT_EQ(offMain, 0);
    for (const desktop::DesktopCall& c : calls) {
        EXPECT_EQ(c.kind, QStringLiteral("beep"));
        EXPECT_TRUE(c.targets.isEmpty());
    }
}

TEST(Desktop, DarkAppearanceFollowsThePalette)
{
    // Kept so the application palette can be put back after the cases, leaving later tests with
    // the palette they started with.
    const QPalette saved = QApplication::palette();
    struct Case {
        QColor window, text;
        bool dark;
    };
    // The third case checks that a coloured dark window with light text counts as dark, not only
    // grey ones.
    const Case cases[] = {
        { QColor(0x20, 0x20, 0x20), QColor(0xee, 0xee, 0xee), true },
        { QColor(0xf0, 0xf0, 0xf0), QColor(0x10, 0x10, 0x10), false },
        { QColor(0x00, 0x00, 0x80), QColor(0xff, 0xff, 0x00), true },
    };
    for (const Case& c : cases) {
        QPalette p = saved;
        p.setColor(QPalette::Window, c.window);
        p.setColor(QPalette::WindowText, c.text);
        QApplication::setPalette(p);
        EXPECT_EQ(desktop::darkAppearance(), c.dark) << c.window.name().toStdString();
    }
    QApplication::setPalette(saved);
}

} // namespace

#include "test_desktop.moc"
