// The requests: a user's choice of files checked, given an output folder and options, and made into a
// running task with its row in the operations list.
#include "core/App.h"
#include "core/Archives.h"
#include "core/FileTypes.h"
#include "core/Multilingual.h"
#include "core/claPreferences.h"
#include "engine/RequestRules.h"
#include "engine/claFilePerformInfo.h"
#include "engine/claTaskCutTape.h"
#include "engine/claTaskThread.h"
#include "operations/GuiTaskHost.h"
#include "operations/Operations.h"
#include "operations/claDialogWindow.h"
#include "operations/winCompress.h"
#include "operations/winCut.h"
#include "platform/Files.h"
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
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
    return App().hooks.operationsList ? App().hooks.operationsList() : nullptr;
}

// Only regular files and folders that can be read (links followed); anything else cannot be cut or packed.
bool allReadable(const ItemList& items)
{
    for (const Item& item : items)
        if (item.isNull() || !item.isReadable()) return false;
    return true;
}

// The output folder of a cut or compress, or none when the request ends here (silently when the user
// cancelled the chooser, with the permissions error otherwise).
Item writableOutputFolder(const ItemList& items, qint64 kind)
{
    if (!allReadable(items)) {
        App().Error(Text("AppErrorMissingPermissions"));
        return {};
    }
    const Item folder = App().CalculatePerformFolder(items, kind);
    if (folder.isNull() && App().PerformFolderDialogCancel) return {};
    if (folder.isNull() || !folder.isFolder() || !platform::isWritable(folder.path())) {
        App().Error(Text("AppErrorMissingPermissions"));
        return {};
    }
    return folder;
}

QString sheetTitle(const ItemList& items, const char* oneKey, const char* severalKey)
{
    return items.size() == 1 ? Text(oneKey, items.first().name())
                             : Text(severalKey, QString::number(items.size()));
}

// The total size of the items' files; 0 when a folder is among them, whose size is not known yet.
qint64 totalSize(const ItemList& items)
{
    qint64 total = 0;
    for (const Item& item : items) {
        if (item.isFolder()) return 0;
        total += std::max<qint64>(item.size(), 0);
    }
    return total;
}

// Whether a running task works on the same source; rows come and go on the main thread only.
bool inUse(const QString& pathNameId)
{
    claFilePerformList* list = operationsList();
    if (!list) return false;
    for (const auto& row : list->Info) {
        const std::shared_ptr<claTaskThread> task = row->TaskThread.lock();
        if (task && task->PathNameId == pathNameId) return true;
    }
    return false;
}

// Whether a running task still writes parts of the series base (a cut making them, a glue whose output is
// one): gluing it now would give a short file.
bool seriesBeingWritten(const Item& base)
{
    claFilePerformList* list = operationsList();
    if (!list) return false;
    for (const auto& row : list->Info) {
        const std::shared_ptr<claTaskThread> task = row->TaskThread.lock();
        if (!task) continue;
        for (const auto& step : task->TaskStep)
            if (const auto* cutTape = dynamic_cast<const claTaskCutTape*>(step.get()))
                if (cutTape->SeriesWritten() == base) return true;
    }
    return false;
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

void KavelinApp::CutFiles(const ItemList& items)
{
    operations::RequestScope request;
    if (items.isEmpty()) return;
    const Item folder = writableOutputFolder(items, 0);
    if (folder.isNull()) return;

    SheetTitle = sheetTitle(items, "CutTitle", "CutTitleMultiple");
    QPointer<winCut> w = &CutWindow();
    w->FileSize = totalSize(items);
    w->UpdateStatus();
    // Several items or a folder are always packed into one archive first.
    const bool packingForced = items.size() > 1 || items.first().isFolder();
    if (packingForced) {
        w->groCompress->setEnabled(true);
        w->cheCompress->setChecked(true);
        w->cheCompress->setEnabled(false);
    }

    // The answer is read while the sheet is still there (hidden); it closes right after.
    claDialogButton* pressed = w->ShowModalWithin(SheetParent());
    const bool confirmed = w && pressed && pressed == w->ActionButton;
    bool pack = packingForced;
    QString password;
    qint64 partSize = 0;
    if (confirmed) {
        pack = pack || w->cheCompress->isChecked();
        password = w->txtPassword->text();
        partSize = requestrules::PartSizeBytes(w->comPartSize->currentText());
    }
    CloseCutWindow();
    if (!confirmed) return;

    const QString id = requestrules::PathNameId(items.first());
    if (inUse(id)) {
        Error(Text("AppErrorFileInUse", items.first().name()));
        return;
    }
    // The sheet enables its button only for a usable size.
    if (partSize <= 0) return;

    auto task = operations::NewTask(items, id, requestrules::ItemsRowName(items), RowIcon::Cut);
    if (pack) task->TaskStep.push_back(requestrules::PackStep(*task, password, folder));
    task->TaskStep.push_back(requestrules::CutStep(*task, partSize, folder));
    operations::StartTask(task);
}

void KavelinApp::CompressFiles(const ItemList& items)
{
    operations::RequestScope request;
    if (items.isEmpty()) return;
    const Item folder = writableOutputFolder(items, 1);
    if (folder.isNull()) return;

    SheetTitle = sheetTitle(items, "CompressTitle", "CompressTitleMultiple");
    QPointer<winCompress> w = &CompressWindow();
    w->FileSize = totalSize(items);
    w->UpdateStatus();

    claDialogButton* pressed = w->ShowModalWithin(SheetParent());
    const bool confirmed = w && pressed && pressed == w->ActionButton;
    const QString password = confirmed ? w->txtPassword->text() : QString();
    CloseCompressWindow();
    if (!confirmed) return;

    const QString id = requestrules::PathNameId(items.first());
    if (inUse(id)) {
        Error(Text("AppErrorFileInUse", items.first().name()));
        return;
    }

    auto task = operations::NewTask(items, id, requestrules::ItemsRowName(items), RowIcon::Compress);
    task->TaskStep.push_back(requestrules::PackStep(*task, password, folder));
    operations::StartTask(task);
}

void KavelinApp::GlueFile(const Item& file)
{
    operations::RequestScope request;
    if (!allReadable({ file })) {
        Error(Text("AppErrorMissingPermissions"));
        return;
    }
    const Item output = CalculatePerformFolder({ file }, 2);
    if (output.isNull()) {
        if (!PerformFolderDialogCancel) Error(Text("AppErrorMissingPermissions"));
        return;
    }

    // The parts are looked for beside the chosen one. When the results go elsewhere, the user confirms
    // that folder as the one holding the parts.
    const Item fileFolder = file.parent();
    Item partsFolder = output;
    if (output != fileFolder) {
        partsFolder = CalculatePerformFolder({ file }, 3);
        if (partsFolder.isNull() && PerformFolderDialogCancel) return;
        if (partsFolder != fileFolder) {
            Error(Text("AppErrorMissingParts"));
            return;
        }
    }

    const QString id = requestrules::PathNameId(file);
    if (inUse(id)) return; // another part of the same set is being glued already
    if (seriesBeingWritten(partsFolder.child(requestrules::GlueRowName(file)))) {
        Error(Text("AppErrorFileInUse", file.name()));
        return;
    }

    auto task = operations::NewTask({ file }, id, requestrules::GlueRowName(file), RowIcon::Glue);
    requestrules::AppendGlueSteps(*task, file, partsFolder, output,
        core::unpacksZipInTask(Preferences ? Preferences->Archives : core::ArchivesPreference::Keep));
    operations::StartTask(task);
}

bool KavelinApp::IsFileToGlue(const Item& item) const
{
    if (item.isFolder()) return false;
    // A number too long to be a part's gives no glue step: such a file is no part to glue.
    const QString name = item.name();
    const bool partNumber
        = requestrules::IsGlueField(QStringView(name).mid(name.lastIndexOf(QLatin1Char('.')) + 1));
    return (FileTypes::IsPartFileName(item) && partNumber) || FileTypes::Zip().matches(item.name());
}
