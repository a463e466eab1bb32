// What the requests share: the scope that holds back documents arriving while a request waits for the
// user, the start of the tasks they build, and a new task with its row in the operations list.
#include "app/App.h"
#include "core/Archives.h"
#include "core/FileTypes.h"
#include "core/Multilingual.h"
#include "core/Preferences.h"
#include "engine/CutStep.h"
#include "engine/RequestRules.h"
#include "engine/Task.h"
#include "engine/TaskStatus.h"
#include "operations/DialogWindow.h"
#include "operations/GuiTaskHost.h"
#include "operations/Operations.h"
#include "operations/Requests.h"
#include "platform/Files.h"
#include <QPointer>

namespace operations {

namespace {
int g_requestDepth = 0;
std::function<void()> g_afterRequests;
std::function<void(const std::shared_ptr<engine::Task>&)> g_starter;
} // namespace

RequestScope::RequestScope()
{
    ++g_requestDepth;
}

RequestScope::~RequestScope()
{
    if (--g_requestDepth > 0 || !g_afterRequests) return;
    std::exchange(g_afterRequests, {})();
}

bool requestRunning()
{
    return g_requestDepth > 0;
}

void runAfterRequests(std::function<void()> action)
{
    if (g_requestDepth == 0) {
        action();
        return;
    }
    g_afterRequests = std::move(action);
}

void startTask(const std::shared_ptr<engine::Task>& task)
{
    if (g_starter)
        g_starter(task);
    else
        task->run();
}

void setTaskStarter(std::function<void(const std::shared_ptr<engine::Task>&)> starter)
{
    g_starter = std::move(starter);
}

namespace {
using core::multilingual::languageText;

engine::OperationsList* operationsList()
{
    return operations::requests().operationsList();
}

} // namespace

std::shared_ptr<engine::Task> newTask(
    const platform::ItemList& input, const QString& pathNameId, const QString& rowName, engine::RowIcon icon)
{
    auto task = std::make_shared<engine::Task>();
    task->pathNameId = pathNameId;
    task->taskHost = std::make_shared<operations::GuiTaskHost>();
    if (engine::OperationsList* list = operationsList())
        task->info = list->addInfo(rowName, 0, 0, languageText("MainStatusPreparing"), icon, task);
    task->inputs = input;
    return task;
}

} // namespace operations
