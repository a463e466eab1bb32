#pragma once
// Hands one piece of work to the main thread and makes the calling worker wait until it is done. Made on
// the main thread, the work runs at once. Every subclass stores its inputs and then calls execute() as the
// last statement of its constructor (the work is virtual, so the base constructor cannot start it).
//
// The main thread serves the workers' requests one at a time, in the order they were asked: a question
// that is on screen is answered (or closed) before the next request runs, so two workers' questions never
// stack as nested dialogs.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace core {

class MainThreadExecutor {
public:
    virtual ~MainThreadExecutor();
    MainThreadExecutor(const MainThreadExecutor&) = delete;
    MainThreadExecutor& operator=(const MainThreadExecutor&) = delete;

    // True when the work never ran, or was closed without an answer, because the program was quitting
    // (the request then means "cancel").
    bool cancelled() const;
    // True when the work ended with an exception (already reported).
    bool failed() const;

    // Quit: every request still waiting for the main thread answers "cancel" at once; the one being
    // served answers "cancel" as soon as its work returns (the quit closes its dialog).
    static void cancelAll();
    // Main thread: whether a worker's request is being served now, that is, its work (a dialog's event
    // loop, say) is on the main thread's stack.
    static bool serving();
    // Main thread: runs fn once no worker's request is being served (at the next event-loop pass when
    // none is).
    static void whenIdle(std::function<void()> fn);
    // Main thread: the workers' requests that have reached the main thread and are not yet answered, the
    // one being served included.
    static int waiting();

    struct State;

protected:
    MainThreadExecutor() = default;
    void execute();
    virtual void run() = 0;

private:
    std::shared_ptr<State> m_state;
};

// Runs work on the main thread while the calling worker waits (at once when called there).
class MainThreadCall final : public MainThreadExecutor {
public:
    explicit MainThreadCall(std::function<void()> work)
        : m_work(std::move(work))
    {
        execute();
    }

protected:
    void run() override { m_work(); }

private:
    std::function<void()> m_work;
};

// The hand-off that runs a worker thread's finishRun on the main thread once its work has returned.
class WorkerThread;
class RunFinish final : public MainThreadExecutor {
public:
    explicit RunFinish(WorkerThread* parent);

protected:
    void run() override;

private:
    WorkerThread* m_parent;
};

} // namespace core
