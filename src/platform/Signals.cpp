#include "platform/Signals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int WatchedSignals[] = { SIGTERM, SIGINT, SIGHUP };

int g_pipe[2] = { -1, -1 };
struct sigaction g_previous[std::size(WatchedSignals)];
// Which of the signals the watcher took over; the others it found ignored and left alone.
bool g_taken[std::size(WatchedSignals)] = {};
std::atomic<SignalWatcher*> g_instance { nullptr };

// Only async-signal-safe calls here: the byte is the signal number.
void onSignal(int sig)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

SignalWatcher::SignalWatcher(QObject* parent)
    : QObject(parent)
{
    SignalWatcher* expected = nullptr;
    if (!g_instance.compare_exchange_strong(expected, this)) {
        qWarning("SignalWatcher: a second instance does not watch signals");
        return;
    }
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("SignalWatcher: pipe2 failed");
        g_instance = nullptr;
        return;
    }
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char bytes[16];
        ssize_t n;
        while ((n = ::read(g_pipe[0], bytes, sizeof bytes)) > 0 || (n < 0 && errno == EINTR))
            for (ssize_t i = 0; i < n; ++i)
                emit quitRequested(bytes[i]);
    });

    struct sigaction sa { };
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(WatchedSignals); ++i) {
        // A hang-up or an interrupt found ignored stays ignored: that is how whoever started the program asks
        // it to outlive a hang-up (nohup) or a Ctrl+C meant for the command in front (a script's command
        // started with "&"). SIGTERM is how the session and the system end a program, and is always heard.
        const int sig = WatchedSignals[i];
        g_taken[i] = ::sigaction(sig, nullptr, &g_previous[i]) == 0
            && (sig == SIGTERM || g_previous[i].sa_handler != SIG_IGN)
            && ::sigaction(sig, &sa, &g_previous[i]) == 0;
    }
}

SignalWatcher::~SignalWatcher()
{
    if (g_instance.load() != this) return;
    // The notifier must let go of the pipe before it is closed.
    delete findChild<QSocketNotifier*>();
    for (std::size_t i = 0; i < std::size(WatchedSignals); ++i)
        if (g_taken[i]) ::sigaction(WatchedSignals[i], &g_previous[i], nullptr);
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    g_instance = nullptr;
}

} // namespace platform
