/*
 * Checks platform::postToMain. Calls posted from worker threads, or from the main thread itself,
 * run later on the main thread in the order each thread posted them. This holds even while an
 * earlier posted call is waiting in a nested loop.
 */
#include "platform/MainQueue.h"

#include "TestEnv.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace platform;

using testsupport::spinUntil;

namespace {

TEST(MainQueue, PostsFromManyThreadsRunOnTheMainThreadInOrderPerThread)
{
    constexpr int kThreads = 6;
    constexpr int kPerThread = 3000;
    // The test body must run on the main thread, because each posted call compares its own thread
    // with this id.
    const std::thread::id mainId = std::this_thread::get_id();
    ASSERT_TRUE(platform::onMainThread());

    // Touched only by the posted calls, that is only on the main thread.
    std::vector<std::vector<int>> seen(kThreads);
    int offMain = 0;
    int total = 0;

    // Atomic because the workers write it at the same time; seen, offMain and total need no
    // atomics.
    std::atomic<int> workersOnMain { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            if (platform::onMainThread()) ++workersOnMain;
            for (int i = 0; i < kPerThread; ++i)
                platform::postToMain([&, t, i, mainId] {
                    if (std::this_thread::get_id() != mainId || !platform::onMainThread()) ++offMain;
                    seen[t].push_back(i);
                    ++total;
                });
        });
    }
    // Waiting before the joins lets posted calls run while workers are still posting. finished is
    // asserted only after the joins, because an early ASSERT return would destroy joinable threads
    // and end the run through std::terminate.
    const bool finished = spinUntil([&] { return total == kThreads * kPerThread; });
    for (std::thread& th : threads)
        th.join();
    ASSERT_TRUE(finished);

    EXPECT_EQ(workersOnMain.load(), 0);
    EXPECT_EQ(offMain, 0);
    for (int t = 0; t < kThreads; ++t) {
        std::vector<int> expected(kPerThread);
        for (int i = 0; i < kPerThread; ++i)
            expected[i] = i;
        EXPECT_EQ(seen[t], expected) << "thread " << t;
    }
}

TEST(MainQueue, PostFromTheMainThreadRunsLaterNotInline)
{
    bool ran = false;
    // Posting from the main thread queues the call rather than running it, so ran is still false
    // on the next line.
    platform::postToMain([&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_TRUE(spinUntil([&] { return ran; }));
}

// A posted call that opens a modal loop (a question to the user) must not hold back the calls behind
// it: the nested loop runs them, in their order.
TEST(MainQueue, CallsBehindANestedLoopStillRunInOrder)
{
    std::vector<std::string> log;
    bool nestedDone = false;
    platform::postToMain([&] {
        log.push_back("open");
        // Waits for open, first and second. The two later calls can only be appended while this
        // call is still running, so they must run inside this nested wait.
        nestedDone = spinUntil([&] { return log.size() == 3; });
        log.push_back("close");
    });
    platform::postToMain([&] { log.push_back("first"); });
    platform::postToMain([&] { log.push_back("second"); });

    ASSERT_TRUE(spinUntil([&] { return log.size() == 4; }));
    EXPECT_TRUE(nestedDone);
    // close comes last, after both calls that were queued behind the nested loop.
    EXPECT_EQ(log, (std::vector<std::string> { "open", "first", "second", "close" }));
}

} // namespace
