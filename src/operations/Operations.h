#pragma once
// What the requests share beyond the application object's methods.
#include "platform/Item.h"
#include <QString>
#include <functional>
#include <memory>

namespace engine {
class Task;
enum class RowIcon;
} // namespace engine

namespace operations {

// Marks a request in progress for as long as it lives (its sheet or chooser may run an event loop).
class RequestScope {
public:
    RequestScope();
    ~RequestScope();
    RequestScope(const RequestScope&) = delete;
    RequestScope& operator=(const RequestScope&) = delete;
};
bool requestRunning();
// Runs action once no request is in progress any more (at once when none is). One action is kept.
void runAfterRequests(std::function<void()> action);

// Starts a task a request has completed. Tests may replace the starter to look at the task first; an
// empty one restores the real start.
void startTask(const std::shared_ptr<engine::Task>& task);
void setTaskStarter(std::function<void(const std::shared_ptr<engine::Task>&)> starter);

// A new task on input, known by pathNameId, with its row in the operations list when there is one: named
// rowName, showing the icon and the status "Preparing". The task's questions and messages go to the
// program's windows.
std::shared_ptr<engine::Task> newTask(
    const platform::ItemList& input, const QString& pathNameId, const QString& rowName, engine::RowIcon icon);

} // namespace operations
