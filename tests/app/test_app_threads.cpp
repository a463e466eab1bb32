// What the application object shows of the workers: the report of a fault, one question at a time, and
// the auto-quit timer.
#include "DesktopTestEnv.h"
#include "FakeApp.h"
#include "TestEnv.h"
#include "app/App.h"
#include "app/AutoQuitTimer.h"
#include "core/MainThreadExecutor.h"
#include "core/WorkerThread.h"
#include "desktop/Dialogs.h"
#include "platform/MainQueue.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <utility>

namespace {

// Calling execute() in the constructor hands run() to the main thread, so building one on a worker
// thread makes the main thread throw.
class Throwing final : public core::MainThreadExecutor {
public:
    Throwing() { execute(); }

protected:
    void run() override { throw std::runtime_error("hand-off failed"); }
};

// Work comes from the work callback; finished records whether finishRun ran.
class Worker : public core::WorkerThread {
public:
    std::function<void()> work;
    std::atomic<bool> finished { false };

protected:
    void runThread() override { work(); }
    void finishRun() override { finished = true; }
};

} // namespace

TEST(MainThreadExecutor, AFaultOnTheMainThreadFreesTheWorkerAndIsReported)
{
    testsupport::FakeDialogs dialogs;
    std::atomic<bool> failed { false };
    std::atomic<bool> returned { false };
    std::thread worker([&] {
        Throwing t;
        // failed() is read after the hand-off returns, so the worker sees whether the main-thread
        // part failed.
        failed = t.failed();
        returned = true;
    });
    // Waits for both the worker's return and the report, since the report is shown on the main
    // thread.
    EXPECT_TRUE(testsupport::spinUntil([&] { return returned.load() && !dialogs.fake->messages.isEmpty(); }));
    worker.join();
    EXPECT_TRUE(failed.load());
    ASSERT_EQ(dialogs.fake->messages.size(), 1);
    EXPECT_TRUE(dialogs.fake->messages.first().explanation.contains(QStringLiteral("hand-off failed")));
}

TEST(MainThreadExecutor, TwoWorkersQuestionsAreShownOneAfterTheOtherInTheOrderAsked)
{
    // Dialogs that note how many are open at once; the first one stays open until the second worker
    // has asked, serving events meanwhile as a real dialog's event loop does.
    struct Dialogs : desktop::RecordingDialogs {
        // Run through std::exchange, which clears it before the call, so it runs only in the first
        // dialog.
        std::function<void()> whileOpen; // once, in the first dialog
        int open = 0;
        int mostOpen = 0;
        desktop::MessageAnswer message(const desktop::MessageRequest& r) override
        {
            // Counts dialogs open at the same time; a second dialog opened inside the first would
            // raise mostOpen to 2.
            mostOpen = std::max(mostOpen, ++open);
            if (whileOpen) std::exchange(whileOpen, nullptr)();
            const desktop::MessageAnswer answer = RecordingDialogs::message(r);
            --open;
            return answer;
        }
    };
    auto dialogs = std::make_shared<Dialogs>();
    desktop::setDialogs(dialogs);
    std::atomic<int> answered { 0 };
    std::thread second;
    dialogs->whileOpen = [&] {
        second = std::thread([&] {
            app::kavelinApp().error(QStringLiteral("second"));
            ++answered;
        });
        // The first dialog stays open until both errors wait on the main thread, so the second
        // really asks while the first is showing.
        EXPECT_TRUE(testsupport::spinUntil([] { return core::MainThreadExecutor::waiting() == 2; }));
    };
    std::thread first([&] {
        app::kavelinApp().error(QStringLiteral("first"));
        ++answered;
    });
    EXPECT_TRUE(testsupport::spinUntil([&] { return answered.load() == 2; }));
    first.join();
    second.join();
    desktop::setDialogs(nullptr);

    QStringList asked;
    for (const desktop::MessageRequest& r : dialogs->messages)
        asked << r.explanation;
    EXPECT_EQ(asked, QStringList({ QStringLiteral("first"), QStringLiteral("second") }));
    // Each question must be answered before the next one opens.
    EXPECT_EQ(dialogs->mostOpen, 1) << "the second question opened on top of the first";
}

TEST(WorkerThread, AFaultInTheWorkRaisesNoFinishAndIsReported)
{
    testsupport::FakeDialogs dialogs;
    auto t = std::make_shared<Worker>();
    t->work = [] { throw std::runtime_error("disk on fire"); };
    // Starts the worker; the thrown fault must be caught and reported instead of ending the
    // process.
    t->run();
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return core::WorkerThread::runningCount() == 0 && !dialogs.fake->messages.isEmpty(); }));
    // A failed run does not call finishRun.
    EXPECT_FALSE(t->finished.load());
    EXPECT_TRUE(dialogs.fake->messages.first().explanation.contains(QStringLiteral("disk on fire")));
}

TEST(AutoQuitTimer, AsksToQuitTwoSecondsAfterItWasArmed)
{
    std::atomic<bool> asked { false };
    testsupport::FakeAppWindows windows;
    windows.onConfirmQuit = [&] {
        asked = true;
        // Refusing the quit means the timer's question can be checked without the program
        // quitting.
        return false; // the user keeps the program open
    };
    QElapsedTimer t;
    t.start();
    app::kavelinApp().armAutoQuit();
    ASSERT_TRUE(testsupport::spinUntil([&] { return asked.load(); }, 5000));
    // 1900 ms instead of 2000 leaves room for the timer's slack.
    EXPECT_GE(t.elapsed(), 1900);
    EXPECT_FALSE(app::kavelinApp().isQuitting());
    // Disarmed so the timer does not ask again in later tests.
    app::kavelinApp().disarmAutoQuit();
}
