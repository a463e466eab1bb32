// The worker thread, the main-thread hand-off and the auto-quit timer, with real threads.
#include "TestEnv.h"
#include "core/MainThreadExecutor.h"
#include "core/WorkerThread.h"
#include "platform/MainQueue.h"
#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

class Probe final : public core::MainThreadExecutor {
public:
    explicit Probe(int input)
        : Input(input)
    {
        execute();
    }
    int Input;
    int Output = 0;
    bool RanOnMain = false;

protected:
    void run() override
    {
        RanOnMain = platform::onMainThread();
        Output = Input * 2;
    }
};

class Worker : public core::WorkerThread {
public:
    std::function<void()> work;
    std::atomic<bool> started { false };
    std::atomic<bool> finished { false };
    std::atomic<bool> finishOnMain { false };

protected:
    void start() override { started = true; }
    void runThread() override { work(); }
    void finishRun() override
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
    EXPECT_FALSE(p.cancelled());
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
                if (p.Output != 2 * (i * 100 + round) || !p.RanOnMain || p.cancelled()) ++wrong;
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
        cancelled = p.cancelled();
        returned = true;
    });
    // The main thread does not serve events here: the worker can only be freed by the cancel.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned.load());
    core::MainThreadExecutor::cancelAll();
    worker.join();
    EXPECT_TRUE(returned.load());
    EXPECT_TRUE(cancelled.load());
    // The posted work must not run on a request that is gone.
    QCoreApplication::processEvents();
}

TEST(WorkerThread, RunsTheWorkOnAWorkerAndRaisesFinishOnTheMainThread)
{
    auto t = std::make_shared<Worker>();
    std::atomic<bool> onWorker { false };
    t->work = [&] { onWorker = !platform::onMainThread(); };
    t->run();
    EXPECT_TRUE(t->started.load());
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return t->finished.load() && core::WorkerThread::runningCount() == 0; }));
    EXPECT_TRUE(onWorker.load());
    EXPECT_TRUE(t->finishOnMain.load());
}

namespace {

// Whether the thread tid of this process is blocked in the kernel (state S or D of its stat line). A worker
// that is past everything but its wait and blocked is waiting for its wake-up.
bool blocked(pid_t tid)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    const qsizetype state = line.lastIndexOf(')') + 2; // the name in brackets may hold anything
    return state >= 2 && state < line.size() && (line.at(state) == 'S' || line.at(state) == 'D');
}

} // namespace

TEST(WorkerThread, AWakeOrAStopEndsAWorkersSleep)
{
    // Far longer than a test waits for the worker's end: only the wake or the stop can end it in time.
    constexpr int LongSleep = 120000;
    const struct {
        const char* what;
        bool stopBefore; // set before the worker sleeps
        bool stopWhileAsleep; // set while it sleeps, before the wake, as a cancel does
    } cases[] = {
        { "resumed while it sleeps", false, false },
        { "stopped and resumed while it sleeps", false, true },
        { "stopped before it sleeps, and never resumed", true, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = std::make_shared<Worker>();
        std::atomic<pid_t> tid { 0 };
        std::atomic<bool> woken { false };
        t->work = [&] {
            tid = ::gettid();
            woken = t->sleep(LongSleep);
        };
        if (c.stopBefore) t->stop = true;
        t->run();
        if (!c.stopBefore) {
            ASSERT_TRUE(testsupport::spinUntil([&] { return tid.load() != 0 && blocked(tid.load()); }));
            if (c.stopWhileAsleep) t->stop = true;
            t->resume();
        }
        EXPECT_TRUE(testsupport::spinUntil([&] { return t->finished.load(); }));
        EXPECT_TRUE(woken.load());
        // A worker that slept on is woken for good, so that the next case starts alone.
        t->stop = true;
        t->resume();
        EXPECT_TRUE(testsupport::spinUntil([] { return core::WorkerThread::runningCount() == 0; }));
    }
}
