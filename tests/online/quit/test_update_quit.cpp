// A quit while the new version downloads, as a signal (SIGTERM, or SIGHUP at logout) brings it: nothing of
// the download may stay in the download folder. Where the file system keeps a file without a name the
// file goes with the process anyway; these tests make it wait under a hidden name, which only the quit
// can remove. A quit happens once in a program's life: each test needs a program of its own, and ctest
// runs every test by itself.
#include "../UpdateWindowTest.h"
#include "platform/Signals.h"
#include <QFileInfo>
#include <QTest>
#include <csignal>
#include <unistd.h>

namespace {

class UpdateQuit : public UpdateWindowTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        if (app::kavelinApp().isQuitting())
            GTEST_SKIP() << "this program has quit already: run each test on its own";
        UpdateWindowTest::SetUp();
        // As the program wires its signals.
        QObject::connect(&m_signals, &platform::SignalWatcher::quitRequested, &app::kavelinApp(),
            [] { app::kavelinApp().requestQuit(false); });
    }

    // Starts a download that trickles in, and waits until its file in the download folder holds the first
    // bytes; the file's path.
    QString downloadStarted()
    {
        testsupport::FakeReply slow { .status = 200, .body = QByteArray(1024 * 1024, 'x') };
        slow.chunked = true;
        slow.chunkSize = 1024;
        slow.chunkDelayMs = 50;
        online::UpdateWindow& w = offer(QStringLiteral("Tool.dmg"), slow);
        w.writing.hiddenTemporaries = true;
        QTest::keyClick(&w, Qt::Key_Return);
        QString file;
        testsupport::spinUntil([&] {
            const QStringList names = testsupport::entries(downloads);
            file = names.size() == 1 ? downloads + QLatin1Char('/') + names.at(0) : QString();
            return !file.isEmpty() && QFileInfo(file).size() > 0;
        });
        return file;
    }

    bool quitEnded()
    {
        return testsupport::spinUntil([] {
            return app::kavelinApp().isQuitting()
                && (!online::updateWindowExists() || !online::updateWindow().isVisible());
        });
    }

private:
    // The test sends the signal itself: one this binary was started with ignored (nohup, a job in the
    // background) would stay ignored by the watcher, as it does in the program.
    struct Heard {
        Heard()
        {
            std::signal(SIGTERM, SIG_DFL);
            std::signal(SIGHUP, SIG_DFL);
        }
    } m_heard;
    platform::SignalWatcher m_signals;
};

} // namespace

TEST_P(UpdateQuit, ASignalDuringTheDownloadRemovesItsFile)
{
    const QString file = downloadStarted();
    ASSERT_FALSE(file.isEmpty()) << "the download did not start";
    EXPECT_TRUE(QFileInfo(file).fileName().startsWith(QLatin1Char('.')));
    ASSERT_EQ(::kill(::getpid(), GetParam()), 0);
    ASSERT_TRUE(quitEnded());
    EXPECT_EQ(testsupport::entries(downloads), QStringList());
    for (const auto& call : desktop.calls)
        EXPECT_NE(call.kind, QStringLiteral("open"));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, UpdateQuit, ::testing::Values(SIGTERM, SIGHUP), [](const ::testing::TestParamInfo<int>& info) {
        return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGHUP");
    });
