/*
 * Hands one piece of work to the main thread and blocks the calling worker until it has run, been
 * cancelled or failed. Each request shares a State (mutex, condition variable, flags) between the
 * waiting worker and the closure posted to the main thread. A waiting State is also listed as a
 * weak pointer, so CancelAll can release a waiter whose work has not yet started. On the main
 * thread the work runs at once and an exception goes to the caller.
 */
#include "claMainThreadExecutor.h"
#include "App.h"
#include "MainQueue.h"
#include "claThread.h"
#include <optional>
#include <vector>

// finished is what the worker waits on; running marks work already taken by the main thread, which
// CancelAll leaves alone.
struct claMainThreadExecutor::State {
    std::mutex m;
    std::condition_variable cv;
    claMainThreadExecutor* owner = nullptr;
    bool running = false;
    bool finished = false;
    bool cancelled = false;
    bool failed = false;
};

namespace {
std::mutex g_pendingMutex;
// Weak pointers, so the list never keeps a State alive; entries whose request has ended are pruned
// on each Execute.
std::vector<std::weak_ptr<void>>* g_pending = nullptr; // type-erased States still waiting
}

claMainThreadExecutor::~claMainThreadExecutor()
{
    if (m_state) {
        std::lock_guard<std::mutex> lock(m_state->m);
        m_state->owner = nullptr;
    }
}

bool claMainThreadExecutor::Cancelled() const
{
    if (!m_state) return false;
    std::lock_guard<std::mutex> lock(m_state->m);
    return m_state->cancelled;
}

bool claMainThreadExecutor::Failed() const
{
    if (!m_state) return false;
    std::lock_guard<std::mutex> lock(m_state->m);
    return m_state->failed;
}

void claMainThreadExecutor::Execute()
{
    m_state = std::make_shared<State>();
    m_state->owner = this;
    if (platform::onMainThread()) {
        // On the main thread the work runs at once; a fault goes to the caller.
        m_onMainThread = true;
        Run();
        return;
    }
    auto state = m_state;
    {
        std::lock_guard<std::mutex> lock(g_pendingMutex);
        if (!g_pending) g_pending = new std::vector<std::weak_ptr<void>>();
        std::erase_if(*g_pending, [](const std::weak_ptr<void>& w) { return w.expired(); });
        g_pending->push_back(std::static_pointer_cast<void>(state));
    }
    if (App().IsQuitting()) {
        std::lock_guard<std::mutex> lock(state->m);
        // Nothing is posted while quitting: the request ends as cancelled without waiting.
        state->cancelled = state->finished = true;
        return;
    }
    platform::postToMain([state]() {
        claMainThreadExecutor* owner = nullptr;
        {
            std::lock_guard<std::mutex> lock(state->m);
            // finished here means the request was already cancelled; a null owner means the
            // executor was destroyed.
            if (state->finished || !state->owner) return;
            state->running = true;
            owner = state->owner;
        }
        // The worker waits for this work, so the owner stays alive while it runs.
        std::optional<ProgramFault> fault;
        try {
            owner->Run();
        } catch (...) {
            fault = ProgramFault::FromCurrentException();
        }
        const bool failed = fault.has_value();
        {
            std::lock_guard<std::mutex> lock(state->m);
            state->finished = true;
            state->failed = failed;
        }
        state->cv.notify_all();
        // The waiting worker is free before the fault is shown, so it never waits for the report.
        if (fault) App().ProgramError(*fault);
    });
    std::unique_lock<std::mutex> lock(state->m);
    state->cv.wait(lock, [&] { return state->finished; });
}

void claMainThreadExecutor::CancelAll()
{
    std::vector<std::weak_ptr<void>> pending;
    {
        std::lock_guard<std::mutex> lock(g_pendingMutex);
        if (g_pending) pending.swap(*g_pending);
    }
    for (auto& w : pending) {
        auto s = std::static_pointer_cast<State>(w.lock());
        if (!s) continue;
        {
            std::lock_guard<std::mutex> lock(s->m);
            // Work already running must end by itself; releasing its waiter early would let the
            // owner go while Run still uses it.
            if (s->finished || s->running) continue;
            s->cancelled = true;
            s->finished = true;
        }
        s->cv.notify_all();
    }
}

// Parent is set before Execute, which may call Run at once.
claRunFinish::claRunFinish(claThread* parent) : Parent(parent) { Execute(); }

void claRunFinish::Run() { Parent->RunFinish(); }
