#pragma once
// Hands one piece of work to the main thread and makes the calling worker wait until it is done. Made on
// the main thread, the work runs at once. Every subclass stores its inputs and then calls Execute() as the
// last statement of its constructor (the work is virtual, so the base constructor cannot start it).
#include <condition_variable>
#include <memory>
#include <mutex>

class claMainThreadExecutor {
public:
    virtual ~claMainThreadExecutor();
    claMainThreadExecutor(const claMainThreadExecutor&) = delete;
    claMainThreadExecutor& operator=(const claMainThreadExecutor&) = delete;

    // True when the work never ran because the program was quitting (the request then means "cancel").
    bool Cancelled() const;
    // True when the work ended with an exception (already reported).
    bool Failed() const;

    // Quit: every request still waiting for the main thread answers "cancel" at once.
    static void CancelAll();

protected:
    claMainThreadExecutor() = default;
    void Execute();
    virtual void Run() = 0;

private:
    struct State;
    std::shared_ptr<State> m_state;
    bool m_onMainThread = false;
};

// The Finish hand-off of a worker thread.
class claThread;
class claRunFinish final : public claMainThreadExecutor {
public:
    explicit claRunFinish(claThread* parent);
protected:
    void Run() override;
private:
    claThread* Parent;
};
