#include "platform/Signals.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <csignal>

using platform::SignalWatcher;

namespace {

void handlerOfItsOwn(int) { }

void (*disposition(int sig))(int)
{
    struct sigaction now { };
    EXPECT_EQ(::sigaction(sig, nullptr, &now), 0);
    return now.sa_handler;
}

void setDisposition(int sig, void (*handler)(int))
{
    struct sigaction sa { };
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(::sigaction(sig, &sa, nullptr), 0);
}

// Whatever the process did with a quit signal before the watcher (the default, a handler of its own, or
// ignoring it, as a program started by nohup finds SIGHUP and one started in the background SIGINT), it
// does again once the watcher is gone, never writing into a closed pipe. A hang-up or an interrupt it ignored
// stays ignored while watched too: a hang-up must not end a program that nohup runs. SIGTERM is heard
// whatever the process found.
TEST(Signals, QuitSignalsArriveOnTheMainThreadAndHandlersAreRestored)
{
    const int quitSignals[] = { SIGTERM, SIGINT, SIGHUP };
    // The test itself may have been started with any of them ignored; it leaves them as it found them.
    struct sigaction found[std::size(quitSignals)];
    for (std::size_t i = 0; i < std::size(quitSignals); ++i)
        ASSERT_EQ(::sigaction(quitSignals[i], nullptr, &found[i]), 0);
    const auto restore = qScopeGuard([&] {
        for (std::size_t i = 0; i < std::size(quitSignals); ++i)
            ::sigaction(quitSignals[i], &found[i], nullptr);
    });

    const struct {
        const char* before;
        void (*handler)(int);
    } cases[]
        = { { "default", SIG_DFL }, { "a handler of its own", handlerOfItsOwn }, { "ignored", SIG_IGN } };
    for (int sig : quitSignals) {
        // Raised after an ignored signal: it arrives, and had the ignored one arrived it would be first.
        const int witness = sig == SIGTERM ? SIGINT : SIGTERM;
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << "signal " << sig << ", before the watcher: " << c.before);
            setDisposition(sig, c.handler);
            setDisposition(witness, SIG_DFL);
            {
                SignalWatcher watcher;
                QSignalSpy quit(&watcher, &SignalWatcher::quitRequested);
                ASSERT_EQ(::raise(sig), 0);
                int expected = sig;
                if (c.handler == SIG_IGN && sig != SIGTERM) {
                    EXPECT_EQ(disposition(sig), SIG_IGN);
                    ASSERT_EQ(::raise(witness), 0);
                    expected = witness;
                }
                ASSERT_TRUE(quit.size() > 0 || quit.wait(30000));
                EXPECT_EQ(quit.at(0).at(0).toInt(), expected);
            }
            EXPECT_EQ(disposition(sig), c.handler);
            EXPECT_EQ(disposition(witness), SIG_DFL);
        }
    }
}

} // namespace
