#pragma once
// What the requests share beyond the application object's methods.
#include "platform/Item.h"
#include <QString>
#include <functional>
#include <memory>

class claTaskThread;
enum class RowIcon;

namespace operations {

// Marks a request in progress for as long as it lives (its sheet or chooser may run an event loop).
class RequestScope {
public:
    RequestScope();
    ~RequestScope();
    RequestScope(const RequestScope&) = delete;
    RequestScope& operator=(const RequestScope&) = delete;
};
bool RequestRunning();
// Runs action once no request is in progress any more (at once when none is). One action is kept.
void RunAfterRequests(std::function<void()> action);

// Starts a task a request has completed. Tests may replace the starter to look at the task first; an
// empty one restores the real start.
void StartTask(const std::shared_ptr<claTaskThread>& task);
void SetTaskStarter(std::function<void(const std::shared_ptr<claTaskThread>&)> starter);

// A new task on input, known by pathNameId, with its row in the operations list when there is one: named
// rowName, showing the icon and the status "Preparing". The task's questions and messages go to the
// program's windows.
std::shared_ptr<claTaskThread> NewTask(
    const platform::ItemList& input, const QString& pathNameId, const QString& rowName, RowIcon icon);

} // namespace operations
