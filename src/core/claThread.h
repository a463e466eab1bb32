#pragma once
// A stoppable worker thread. The work runs on a thread of its own; when it has returned, Finish is raised
// on the main thread. Stop is only ever set, never cleared.
#include "core/ProgramFault.h"
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class claRunFinish;

class claThread : public std::enable_shared_from_this<claThread> {
public:
    claThread() = default;
    virtual ~claThread();
    claThread(const claThread&) = delete;
    claThread& operator=(const claThread&) = delete;

    std::atomic<bool> Stop { false };

    // Raises Start on the calling thread, then starts the worker. The thread keeps itself alive until its
    // worker has ended. A thread is run once, and not at all once the program is quitting.
    void Run();
    // Called on the main thread by the Finish hand-off.
    void RunFinish();

    // Waits up to ms milliseconds; returns early (true) when Resume was called or Stop is set.
    bool Sleep(int ms);
    // Wakes a Sleep; no effect on a thread that is not sleeping.
    void Resume();

    bool IsRunning() const { return m_running.load(); }
    // Number of workers that have started and not yet ended, over the whole program.
    static int RunningCount();
    // Waits on the main thread (serving its events, sleeping between them) until every worker has ended
    // or ms have passed; true when none is left.
    static bool WaitForAll(int ms);

protected:
    virtual void RunThread() = 0;
    virtual void Start() { }
    virtual void Finish() { }
    // An exception RunThread let out, on the worker; the worker ends after it (without Finish). The
    // default hands it to core::reportFault and waits there.
    virtual void ReportFault(const ProgramFault& fault);

private:
    void Event_Run(std::shared_ptr<claThread> self);

    std::thread m_thread;
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_woken = false;
    std::atomic<bool> m_running { false };
    std::atomic<bool> m_started { false };
};
