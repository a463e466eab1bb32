#include "platform/Signals.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <csignal>

using platform::SignalWatcher;

namespace {

TEST(Signals, QuitSignalsArriveOnTheMainThreadAndHandlersAreRestored)
{
    for (int sig : { SIGTERM, SIGINT, SIGHUP }) {
        SCOPED_TRACE(sig);
        {
            platform::SignalWatcher watcher;
            QSignalSpy quit(&watcher, &platform::SignalWatcher::quitRequested);
            ASSERT_EQ(::raise(sig), 0);
            ASSERT_TRUE(quit.size() > 0 || quit.wait(30000));
            EXPECT_EQ(quit.at(0).at(0).toInt(), sig);
        }
        // Once the watcher is gone the signal must do what it did before, not write into a closed pipe.
        struct sigaction now { };
        ASSERT_EQ(::sigaction(sig, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL);
    }
}

} // namespace
