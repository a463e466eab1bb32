/*
 * Closes unpacking's folder descriptors when the step is destroyed, shows the step's messages
 * through the task's host on the main thread, and tells the task's observer, when there is one, of
 * each entry begun.
 */
#include "engine/ZipStep.h"
#include "core/MainThreadExecutor.h"
#include "engine/Task.h"

namespace engine {

ZipStep::~ZipStep()
{
    closeFolders();
}

void ZipStep::showError(const QString& explanation)
{
    core::MainThreadCall show([&] { parentTask->taskHost->showError(explanation); });
}

void ZipStep::entryStarted(const QString& name)
{
    if (parentTask->observer) parentTask->observer->entryStarted(name);
}

} // namespace engine
