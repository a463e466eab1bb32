#include "claThread.h"
#include "App.h"
#include "MainQueue.h"
#include "claMainThreadExecutor.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <typeinfo>

namespace {
std::atomic<int> g_running { 0 };
}

claThread::~claThread()
{
    // The last reference may be dropped by the worker itself; a thread cannot join itself.
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

void claThread::Run()
{
    if (m_started.exchange(true)) return;
    Start();
    m_running = true;
    ++g_running;
    auto self = shared_from_this();
    m_thread = std::thread([this, self]() mutable { Event_Run(std::move(self)); });
}

void claThread::Event_Run(std::shared_ptr<claThread> self)
{
    bool finished = false;
    try {
        RunThread();
        finished = true;
    } catch (...) {
        App().ProgramError(ProgramFault::FromCurrentException());
    }
    if (finished) {
        try {
            claRunFinish finish(this);
        } catch (...) {
        }
    }
    m_running = false;
    // Drop the self reference on the main thread, which joins this worker when it was the last one. The
    // count goes down only after that hand-over, so a caller that saw it reach zero is past every use
    // of the queue by this worker.
    platform::postToMain([self = std::move(self)]() mutable { self.reset(); });
    --g_running;
}

void claThread::RunFinish() { Finish(); }

bool claThread::Sleep(int ms)
{
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    const bool woken = m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_woken || Stop.load(); });
    m_woken = false;
    return woken;
}

void claThread::Resume()
{
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_woken = true;
    }
    m_wake.notify_all();
}

int claThread::RunningCount() { return g_running.load(); }

bool claThread::WaitForAll(int ms)
{
    QElapsedTimer t;
    t.start();
    while (g_running.load() > 0 && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
    return g_running.load() == 0;
}
