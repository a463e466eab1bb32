#include "core/WorkerThread.h"
#include "core/MainThreadExecutor.h"
#include "core/Runtime.h"
#include "platform/MainQueue.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <typeinfo>

namespace core {

namespace {
// Workers that have started and not yet ended. Each ends by handing its last reference to the main thread,
// then counts itself out under the mutex, so a waiter that saw zero is past every use of the queue by
// every worker.
std::mutex g_endMutex;
std::condition_variable g_ended;
std::atomic<int> g_running { 0 };
// Workers whose last hand-over has not yet run on the main thread.
std::atomic<int> g_unreturned { 0 };
} // namespace

WorkerThread::~WorkerThread()
{
    // The last reference may be dropped by the worker itself; a thread cannot join itself.
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

void WorkerThread::run()
{
    if (m_started.exchange(true)) return;
    // A worker started once the quit runs would outlive its wait for the workers, and the application.
    if (core::quitting()) return;
    start();
    m_running = true;
    ++g_running;
    ++g_unreturned;
    auto self = shared_from_this();
    m_thread = std::thread([this, self]() mutable { onRun(std::move(self)); });
}

void WorkerThread::onRun(std::shared_ptr<WorkerThread> self)
{
    bool finished = false;
    try {
        runThread();
        finished = true;
    } catch (...) {
        reportFault(ProgramFault::fromCurrentException());
    }
    if (finished) {
        try {
            RunFinish finish(this);
        } catch (...) {
        }
    }
    m_running = false;
    // Drop the self reference on the main thread, which joins this worker when it was the last one.
    platform::postToMain([self = std::move(self)]() mutable {
        self.reset();
        --g_unreturned;
    });
    std::lock_guard<std::mutex> lock(g_endMutex);
    --g_running;
    g_ended.notify_all();
}

void WorkerThread::reportFault(const ProgramFault& fault)
{
    core::reportFault(fault);
}

void WorkerThread::runFinish()
{
    finishRun();
}

bool WorkerThread::sleep(int ms)
{
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    const bool woken
        = m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_woken || stop.load(); });
    m_woken = false;
    return woken;
}

void WorkerThread::resume()
{
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_woken = true;
    }
    m_wake.notify_all();
}

int WorkerThread::runningCount()
{
    return g_running.load();
}

bool WorkerThread::waitForAll(int ms)
{
    const QDeadlineTimer deadline(ms, Qt::PreciseTimer);
    // Sleeps between events: every worker's last hand-over is an event, and the timer ends the last sleep
    // (started anew each time, in case it fires a little early).
    QTimer bound;
    bound.setSingleShot(true);
    bound.setTimerType(Qt::PreciseTimer);
    while (g_unreturned.load() > 0 && !deadline.hasExpired()) {
        bound.start(int(std::max<qint64>(1, deadline.remainingTime())));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // Whoever has handed over is leaving: a few instructions each.
    std::unique_lock<std::mutex> lock(g_endMutex);
    return g_ended.wait_until(
        lock, deadline.deadline<std::chrono::steady_clock>(), [] { return g_running.load() == 0; });
}

} // namespace core
