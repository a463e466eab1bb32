#pragma once
// A stoppable worker thread. The work runs on a thread of its own; when it has returned, finishRun runs
// on the main thread. stop is only ever set, never cleared.
#include "core/ProgramFault.h"
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace core {

class RunFinish;

class WorkerThread : public std::enable_shared_from_this<WorkerThread> {
public:
    WorkerThread() = default;
    virtual ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    std::atomic<bool> stop { false };

    // Calls start() on the calling thread, then starts the worker. The thread keeps itself alive until its
    // worker has ended. A thread is run once, and not at all once the program is quitting.
    void run();
    // Called on the main thread by the hand-off (RunFinish) once the work has returned.
    void runFinish();

    // Waits up to ms milliseconds; returns early (true) when resume() was called or stop is set.
    bool sleep(int ms);
    // Wakes a sleep(); no effect on a thread that is not sleeping.
    void resume();

    bool isRunning() const { return m_running.load(); }
    // Number of workers that have started and not yet ended, over the whole program.
    static int runningCount();
    // Waits on the main thread (serving its events, sleeping between them) until every worker has ended
    // or ms have passed; true when none is left.
    static bool waitForAll(int ms);

protected:
    virtual void runThread() = 0;
    virtual void start() { }
    virtual void finishRun() { }
    // An exception runThread let out, on the worker; the worker ends after it (without finishRun). The
    // default hands it to core::reportFault and waits there.
    virtual void reportFault(const ProgramFault& fault);

private:
    void onRun(std::shared_ptr<WorkerThread> self);

    std::thread m_thread;
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_woken = false;
    std::atomic<bool> m_running { false };
    std::atomic<bool> m_started { false };
};

} // namespace core
