#include "core/MainThreadExecutor.h"
#include "core/Runtime.h"
#include "core/WorkerThread.h"
#include "platform/MainQueue.h"
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace core {

struct MainThreadExecutor::State {
    std::mutex m;
    std::condition_variable cv;
    MainThreadExecutor* owner = nullptr;
    bool running = false;
    bool finished = false;
    bool cancelled = false;
    bool failed = false;
    // The work itself is the owner's own, reachable from here only.
    static void work(MainThreadExecutor* owner) { owner->run(); }
};

namespace {

using State = MainThreadExecutor::State;

// Every request a worker handed over that may still be unanswered (any thread). Never freed, so a worker
// that is still leaving while the program's statics go finds it in place.
std::mutex g_pendingMutex;
std::vector<std::weak_ptr<State>>& pending()
{
    static auto* requests = new std::vector<std::weak_ptr<State>>();
    return *requests;
}

std::vector<std::shared_ptr<State>> livePending()
{
    std::vector<std::shared_ptr<State>> out;
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    for (const auto& w : pending())
        if (auto s = w.lock()) out.push_back(std::move(s));
    return out;
}

// Main thread only: the requests in the order they were asked, the one being served, and what waits for
// the main thread to be free of requests.
std::deque<std::shared_ptr<State>> g_turns;
bool g_serving = false;
std::vector<std::function<void()>> g_whenIdle;

void serveNext();

// Runs one request's work; false when the quit cancelled it while it waited its turn. The next request
// starts from the event loop, never from inside this one's dialog.
bool serve(const std::shared_ptr<State>& state)
{
    MainThreadExecutor* owner = nullptr;
    {
        std::lock_guard<std::mutex> lock(state->m);
        if (state->finished || !state->owner) return false;
        state->running = true;
        owner = state->owner;
    }
    g_serving = true;
    struct Served {
        ~Served()
        {
            g_serving = false;
            for (auto& fn : std::exchange(g_whenIdle, {}))
                platform::postToMain(std::move(fn));
            platform::postToMain(serveNext);
        }
    } served;
    // The worker waits for this work, so the owner stays alive while it runs.
    std::optional<ProgramFault> fault;
    try {
        State::work(owner);
    } catch (...) {
        fault = ProgramFault::fromCurrentException();
    }
    {
        std::lock_guard<std::mutex> lock(state->m);
        state->running = false;
        state->finished = true;
        state->failed = fault.has_value();
    }
    state->cv.notify_all();
    // The waiting worker is free before the fault is shown, so it never waits for the report; the next
    // request waits until the report has been closed.
    if (fault) core::reportFault(*fault);
    return true;
}

void serveNext()
{
    while (!g_serving && !g_turns.empty()) {
        const std::shared_ptr<State> state = std::move(g_turns.front());
        g_turns.pop_front();
        if (serve(state)) return;
    }
}

} // namespace

MainThreadExecutor::~MainThreadExecutor()
{
    if (m_state) {
        std::lock_guard<std::mutex> lock(m_state->m);
        m_state->owner = nullptr;
    }
}

bool MainThreadExecutor::cancelled() const
{
    if (!m_state) return false;
    std::lock_guard<std::mutex> lock(m_state->m);
    return m_state->cancelled;
}

bool MainThreadExecutor::failed() const
{
    if (!m_state) return false;
    std::lock_guard<std::mutex> lock(m_state->m);
    return m_state->failed;
}

void MainThreadExecutor::execute()
{
    m_state = std::make_shared<State>();
    m_state->owner = this;
    if (platform::onMainThread()) {
        // On the main thread the work runs at once; a fault goes to the caller.
        run();
        return;
    }
    auto state = m_state;
    {
        std::lock_guard<std::mutex> lock(g_pendingMutex);
        std::erase_if(pending(), [](const std::weak_ptr<State>& w) { return w.expired(); });
        pending().push_back(state);
    }
    // Registered before the flag is read: either the quit's cancelAll sees this request or this sees the
    // quit.
    if (core::quitting()) {
        std::lock_guard<std::mutex> lock(state->m);
        state->cancelled = state->finished = true;
        return;
    }
    platform::postToMain([state]() {
        g_turns.push_back(state);
        serveNext();
    });
    std::unique_lock<std::mutex> lock(state->m);
    state->cv.wait(lock, [&] { return state->finished; });
}

void MainThreadExecutor::cancelAll()
{
    const std::vector<std::shared_ptr<State>> requests = livePending();
    for (const auto& s : requests) {
        {
            std::lock_guard<std::mutex> lock(s->m);
            if (s->finished) continue;
            s->cancelled = true;
            // The one being served is freed when its work returns: the work writes its answer into the
            // waiting worker's request until then.
            if (s->running) continue;
            s->finished = true;
        }
        s->cv.notify_all();
    }
}

bool MainThreadExecutor::serving()
{
    return g_serving;
}

void MainThreadExecutor::whenIdle(std::function<void()> fn)
{
    if (g_serving)
        g_whenIdle.push_back(std::move(fn));
    else
        platform::postToMain(std::move(fn));
}

int MainThreadExecutor::waiting()
{
    int n = g_serving ? 1 : 0;
    for (const auto& s : g_turns) {
        std::lock_guard<std::mutex> lock(s->m);
        if (!s->finished) ++n;
    }
    return n;
}

RunFinish::RunFinish(WorkerThread* parent)
    : m_parent(parent)
{
    execute();
}

void RunFinish::run()
{
    m_parent->runFinish();
}

} // namespace core
