// What the requests share: the scope that holds back documents arriving while a request waits for the
// user, the start of the tasks they build, and a new task with its row in the operations list.
#include "app/App.h"
#include "core/Archives.h"
#include "core/FileTypes.h"
#include "core/Multilingual.h"
#include "core/claPreferences.h"
#include "engine/CutStep.h"
#include "engine/RequestRules.h"
#include "engine/claFilePerformInfo.h"
#include "engine/claTaskThread.h"
#include "operations/GuiTaskHost.h"
#include "operations/Operations.h"
#include "operations/Requests.h"
#include "operations/claDialogWindow.h"
#include "platform/Files.h"
#include <QPointer>

namespace operations {
namespace {
int g_requestDepth = 0;
std::function<void()> g_afterRequests;
std::function<void(const std::shared_ptr<claTaskThread>&)> g_starter;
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

bool RequestRunning()
{
    return g_requestDepth > 0;
}

void RunAfterRequests(std::function<void()> action)
{
    if (g_requestDepth == 0) {
        action();
        return;
    }
    g_afterRequests = std::move(action);
}

void StartTask(const std::shared_ptr<claTaskThread>& task)
{
    if (g_starter)
        g_starter(task);
    else
        task->Run();
}

void SetTaskStarter(std::function<void(const std::shared_ptr<claTaskThread>&)> starter)
{
    g_starter = std::move(starter);
}

} // namespace operations

namespace {
using Multilingual::Text;

claFilePerformList* operationsList()
{
    return operations::requests().operationsList();
}

} // namespace

std::shared_ptr<claTaskThread> operations::NewTask(
    const ItemList& input, const QString& pathNameId, const QString& rowName, RowIcon icon)
{
    auto task = std::make_shared<claTaskThread>();
    task->PathNameId = pathNameId;
    task->Host = std::make_shared<operations::GuiTaskHost>();
    if (claFilePerformList* list = operationsList())
        task->Info = list->AddInfo(rowName, 0, 0, Text("MainStatusPreparing"), icon, task);
    task->FileInput = input;
    return task;
}
