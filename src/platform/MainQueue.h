#pragma once
// Hands work to the main thread without Qt's cross-thread event posting: the queue is guarded by a
// std::mutex and the main thread is woken through an eventfd, so ThreadSanitizer sees every hand-over.
#include <functional>

namespace platform {

// Must be called once on the main thread after QCoreApplication exists.
void initMainQueue();
bool onMainThread();
// Runs fn on the main thread at its next event-loop pass (any thread; from the main thread too).
void postToMain(std::function<void()> fn);

} // namespace platform
