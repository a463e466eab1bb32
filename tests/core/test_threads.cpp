// The worker thread, the main-thread hand-off and the auto-quit timer, with real threads.
#include "FakeApp.h"
#include "TestEnv.h"
#include "core/App.h"
#include "core/claAutoQuitTimer.h"
#include "core/claMainThreadExecutor.h"
#include "core/claThread.h"
#include "platform/Dialogs.h"
#include "platform/MainQueue.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <utility>

namespace {

class Probe final : public claMainThreadExecutor {
public:
    explicit Probe(int input)
        : Input(input)
    {
        Execute();
    }
    int Input;
    int Output = 0;
    bool RanOnMain = false;

protected:
    void Run() override
    {
        RanOnMain = platform::onMainThread();
        Output = Input * 2;
    }
};

class Throwing final : public claMainThreadExecutor {
public:
    Throwing() { Execute(); }

protected:
    void Run() override { throw std::runtime_error("hand-off failed"); }
};

class Worker : public claThread {
public:
    std::function<void()> work;
    std::atomic<bool> started { false };
    std::atomic<bool> finished { false };
    std::atomic<bool> finishOnMain { false };

protected:
    void Start() override { started = true; }
    void RunThread() override { work(); }
    void Finish() override
    {
        finishOnMain = platform::onMainThread();
        finished = true;
    }
};

} // namespace

TEST(MainThreadExecutor, OnTheMainThreadTheWorkRunsInsideTheConstructor)
{
    Probe p(21);
    EXPECT_EQ(p.Output, 42);
    EXPECT_TRUE(p.RanOnMain);
    EXPECT_FALSE(p.Cancelled());
}

TEST(MainThreadExecutor, AWorkerWaitsUntilItsWorkRanOnTheMainThread)
{
    // Several workers at once: each gets its own result, and every piece of work ran on the main thread.
    constexpr int kWorkers = 6;
    std::atomic<int> done { 0 };
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> threads;
    for (int i = 0; i < kWorkers; ++i)
        threads.emplace_back([i, &done, &wrong] {
            for (int round = 0; round < 20; ++round) {
                Probe p(i * 100 + round);
                if (p.Output != 2 * (i * 100 + round) || !p.RanOnMain || p.Cancelled()) ++wrong;
            }
            ++done;
        });
    EXPECT_TRUE(testsupport::spinUntil([&] { return done.load() == kWorkers; }));
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(MainThreadExecutor, QuitAnswersWaitingRequestsWithCancel)
{
    std::atomic<bool> returned { false };
    std::atomic<bool> cancelled { false };
    std::thread worker([&] {
        Probe p(1);
        cancelled = p.Cancelled();
        returned = true;
    });
    // The main thread does not serve events here: the worker can only be freed by the cancel.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned.load());
    claMainThreadExecutor::CancelAll();
    worker.join();
    EXPECT_TRUE(returned.load());
    EXPECT_TRUE(cancelled.load());
    // The posted work must not run on a request that is gone.
    QCoreApplication::processEvents();
}

TEST(MainThreadExecutor, AFaultOnTheMainThreadFreesTheWorkerAndIsReported)
{
    testsupport::FakeDialogs dialogs;
    std::atomic<bool> failed { false };
    std::atomic<bool> returned { false };
    std::thread worker([&] {
        Throwing t;
        failed = t.Failed();
        returned = true;
    });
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
    struct Dialogs : platform::RecordingDialogs {
        std::function<void()> whileOpen; // once, in the first dialog
        int open = 0;
        int mostOpen = 0;
        platform::MessageAnswer message(const platform::MessageRequest& r) override
        {
            mostOpen = std::max(mostOpen, ++open);
            if (whileOpen) std::exchange(whileOpen, nullptr)();
            const platform::MessageAnswer answer = RecordingDialogs::message(r);
            --open;
            return answer;
        }
    };
    auto dialogs = std::make_shared<Dialogs>();
    platform::setDialogs(dialogs);
    std::atomic<int> answered { 0 };
    std::thread second;
    dialogs->whileOpen = [&] {
        second = std::thread([&] {
            App().Error(QStringLiteral("second"));
            ++answered;
        });
        EXPECT_TRUE(testsupport::spinUntil([] { return claMainThreadExecutor::Waiting() == 2; }));
    };
    std::thread first([&] {
        App().Error(QStringLiteral("first"));
        ++answered;
    });
    EXPECT_TRUE(testsupport::spinUntil([&] { return answered.load() == 2; }));
    first.join();
    second.join();
    platform::setDialogs(nullptr);

    QStringList asked;
    for (const platform::MessageRequest& r : dialogs->messages)
        asked << r.explanation;
    EXPECT_EQ(asked, QStringList({ QStringLiteral("first"), QStringLiteral("second") }));
    EXPECT_EQ(dialogs->mostOpen, 1) << "the second question opened on top of the first";
}

TEST(Thread, RunsTheWorkOnAWorkerAndRaisesFinishOnTheMainThread)
{
    auto t = std::make_shared<Worker>();
    std::atomic<bool> onWorker { false };
    t->work = [&] { onWorker = !platform::onMainThread(); };
    t->Run();
    EXPECT_TRUE(t->started.load());
    EXPECT_TRUE(testsupport::spinUntil([&] { return t->finished.load() && claThread::RunningCount() == 0; }));
    EXPECT_TRUE(onWorker.load());
    EXPECT_TRUE(t->finishOnMain.load());
}

TEST(Thread, AFaultInTheWorkRaisesNoFinishAndIsReported)
{
    testsupport::FakeDialogs dialogs;
    auto t = std::make_shared<Worker>();
    t->work = [] { throw std::runtime_error("disk on fire"); };
    t->Run();
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return claThread::RunningCount() == 0 && !dialogs.fake->messages.isEmpty(); }));
    EXPECT_FALSE(t->finished.load());
    EXPECT_TRUE(dialogs.fake->messages.first().explanation.contains(QStringLiteral("disk on fire")));
}

TEST(Thread, ResumeAndStopWakeASleepingWorkerAtOnce)
{
    for (const bool byStop : { false, true }) {
        auto t = std::make_shared<Worker>();
        std::atomic<bool> sleeping { false };
        std::atomic<qint64> slept { -1 };
        t->work = [&] {
            QElapsedTimer e;
            e.start();
            sleeping = true;
            // A wait for a part that is still downloading: long, but cancel must end it at once.
            while (!t->Stop.load() && e.elapsed() < 30000) {
                if (t->Sleep(1000)) break;
            }
            slept = e.elapsed();
        };
        t->Run();
        ASSERT_TRUE(testsupport::spinUntil([&] { return sleeping.load(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (byStop) t->Stop = true;
        t->Resume();
        EXPECT_TRUE(testsupport::spinUntil([&] { return t->finished.load(); }));
        EXPECT_LT(slept.load(), 1000) << (byStop ? "stop" : "resume");
    }
    testsupport::spinUntil([] { return claThread::RunningCount() == 0; });
}

TEST(AutoQuitTimer, AsksToQuitTwoSecondsAfterItWasArmed)
{
    std::atomic<bool> asked { false };
    testsupport::FakeAppWindows windows;
    windows.onConfirmQuit = [&] {
        asked = true;
        return false; // the user keeps the program open
    };
    QElapsedTimer t;
    t.start();
    App().AutoQuitTimer = std::make_unique<claAutoQuitTimer>();
    ASSERT_TRUE(testsupport::spinUntil([&] { return asked.load(); }, 5000));
    EXPECT_GE(t.elapsed(), 1900);
    EXPECT_FALSE(App().IsQuitting());
    App().AutoQuitTimer.reset();
}
