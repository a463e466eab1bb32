#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <mutex>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

std::mutex g_mutex;
std::deque<std::function<void()>> g_queue; // guarded by g_mutex
std::atomic<int> g_eventFd { -1 };
std::atomic<bool> g_ready { false };
std::thread::id g_mainThread; // written before g_ready is released

void wake()
{
    const int fd = g_eventFd.load(std::memory_order_acquire);
    if (fd < 0) return; // initMainQueue() wakes the loop for anything queued before it
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) { }
}

bool queueEmpty()
{
    std::lock_guard lock(g_mutex);
    return g_queue.empty();
}

void drain()
{
    std::uint64_t count = 0;
    while (::read(g_eventFd.load(std::memory_order_relaxed), &count, sizeof count) < 0 && errno == EINTR) { }

    // One call at a time, in order, each taken from the shared queue: a call that runs a modal loop
    // (a question to the user) lets the nested loop carry on with the calls behind it, in order. The
    // budget keeps a call that posts itself from starving the rest of the event loop.
    std::size_t budget;
    {
        std::lock_guard lock(g_mutex);
        budget = g_queue.size();
    }
    // Whatever is left (budget used up, or a call threw) is picked up at the next pass.
    struct Rewake {
        ~Rewake()
        {
            if (!queueEmpty()) wake();
        }
    } rewake;
    for (; budget > 0; --budget) {
        std::function<void()> fn;
        bool more;
        {
            std::lock_guard lock(g_mutex);
            if (g_queue.empty()) break;
            fn = std::move(g_queue.front());
            g_queue.pop_front();
            more = !g_queue.empty();
        }
        // The wake-up for the calls behind this one was used up by the read above; renew it so that a
        // nested loop started by fn sees them.
        if (more) wake();
        if (fn) fn();
    }
}

} // namespace

void initMainQueue()
{
    if (g_ready.load(std::memory_order_acquire)) return;
    Q_ASSERT(QCoreApplication::instance());
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) qFatal("initMainQueue: eventfd failed");
    g_mainThread = std::this_thread::get_id();
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { drain(); });
    g_eventFd.store(fd, std::memory_order_release);
    g_ready.store(true, std::memory_order_release);
    if (!queueEmpty()) wake();
}

bool onMainThread()
{
    if (g_ready.load(std::memory_order_acquire)) return std::this_thread::get_id() == g_mainThread;
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void postToMain(std::function<void()> fn)
{
    {
        std::lock_guard lock(g_mutex);
        g_queue.push_back(std::move(fn));
    }
    wake();
}

} // namespace platform
