// The requests: a user's choice of files checked, given an output folder and options, and made into a
// running task with its row in the operations list.
#include "operations/Requests.h"
#include "app/App.h"
#include "app/Pictures.h"
#include "core/Archives.h"
#include "core/FileTypes.h"
#include "core/Multilingual.h"
#include "core/claPreferences.h"
#include "desktop/Dialogs.h"
#include "engine/RequestRules.h"
#include "engine/SeriesStep.h"
#include "engine/claFilePerformInfo.h"
#include "engine/claTaskThread.h"
#include "operations/Operations.h"
#include "operations/claFileOpenTimer.h"
#include "operations/winCompress.h"
#include "operations/winCut.h"
#include "platform/Files.h"
#include <QPointer>
#include <algorithm>

namespace operations {

namespace {
QPointer<Requests> g_requests;
} // namespace

Requests& requests()
{
    if (!g_requests) g_requests = new Requests(&App());
    return *g_requests;
}

Requests::Requests(QObject* parent)
    : QObject(parent)
{
    connect(&App(), &KavelinApp::documentsWaiting, this, &Requests::RestartFileOpenTimer);
    // Documents waiting for their batch are dropped with the rest of what is new.
    connect(&App(), &KavelinApp::quitStarted, this, [this] {
        if (m_fileOpenTimer) m_fileOpenTimer->stop();
    });
}

Requests::~Requests() = default;

void Requests::RestartFileOpenTimer()
{
    // A timer that has fired may be inside its batch (a sheet is open): it deletes itself when done.
    if (claFileOpenTimer* pending = m_fileOpenTimer; pending && pending->isActive()) {
        pending->stop();
        pending->deleteLater();
    }
    m_fileOpenTimer = new claFileOpenTimer(this);
}

QTimer* Requests::FileOpenTimer() const
{
    return m_fileOpenTimer;
}

namespace {
using Multilingual::Text;
using platform::Item;
using platform::ItemList;

// Whether the items can be cut, packed or glued: regular files and folders that can be read (links
// followed); otherwise the user is told why not.
bool takeable(const ItemList& items)
{
    const QString refusal = requestrules::RefusedItemsText(items);
    if (!refusal.isEmpty()) App().Error(refusal);
    return refusal.isEmpty();
}

// The output folder of a cut or compress, or none when the request ends here (silently when the user
// cancelled the chooser, with an error otherwise).
Item writableOutputFolder(Requests& requests, const ItemList& items, OutputFolderKind kind)
{
    if (!takeable(items)) return {};
    const OutputFolder output = requests.CalculatePerformFolder(items, kind);
    if (output.outcome == OutputFolder::Outcome::Cancelled) return {};
    const Item folder = output.folder;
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
bool inUse(const Requests& requests, const QString& pathNameId)
{
    claFilePerformList* list = requests.operationsList();
    if (!list) return false;
    for (const auto& row : list->Info) {
        const std::shared_ptr<claTaskThread> task = row->TaskThread.lock();
        if (task && task->PathNameId == pathNameId) return true;
    }
    return false;
}

// Whether a running task still writes parts of the series base (a cut making them, a glue whose output is
// one): gluing it now would give a short file.
bool seriesBeingWritten(const Requests& requests, const Item& base)
{
    claFilePerformList* list = requests.operationsList();
    if (!list) return false;
    for (const auto& row : list->Info) {
        const std::shared_ptr<claTaskThread> task = row->TaskThread.lock();
        if (!task) continue;
        for (const auto& step : task->TaskStep)
            if (const auto* series = dynamic_cast<const engine::SeriesStep*>(step.get()))
                if (series->SeriesWritten() == base) return true;
    }
    return false;
}

} // namespace

void Requests::CutFiles(const ItemList& items)
{
    operations::RequestScope request;
    if (items.isEmpty()) return;
    const Item folder = writableOutputFolder(*this, items, OutputFolderKind::Cut);
    if (folder.isNull()) return;

    CutOffer offer;
    offer.totalSize = totalSize(items);
    // Several items or a folder are always packed into one archive first.
    offer.packingForced = items.size() > 1 || items.first().isFolder();
    const CutChoice choice
        = CutWindow(sheetTitle(items, "CutTitle", "CutTitleMultiple")).ask(offer, sheetParent());
    CloseCutWindow();
    if (!choice.confirmed) return;

    const QString id = requestrules::PathNameId(items.first());
    if (inUse(*this, id)) {
        App().Error(Text("AppErrorFileInUse", items.first().name()));
        return;
    }
    // The sheet enables its button only for a usable size.
    const qint64 partSize = choice.partSize;
    if (partSize <= 0) return;

    auto task = operations::NewTask(items, id, requestrules::ItemsRowName(items), RowIcon::Cut);
    if (choice.pack) task->TaskStep.push_back(requestrules::PackStep(*task, choice.password, folder));
    task->TaskStep.push_back(requestrules::CutStep(*task, partSize, folder));
    operations::StartTask(task);
}

void Requests::CompressFiles(const ItemList& items)
{
    operations::RequestScope request;
    if (items.isEmpty()) return;
    const Item folder = writableOutputFolder(*this, items, OutputFolderKind::Compress);
    if (folder.isNull()) return;

    CompressOffer offer;
    offer.totalSize = totalSize(items);
    const CompressChoice choice = CompressWindow(sheetTitle(items, "CompressTitle", "CompressTitleMultiple"))
                                      .ask(offer, sheetParent());
    CloseCompressWindow();
    if (!choice.confirmed) return;

    const QString id = requestrules::PathNameId(items.first());
    if (inUse(*this, id)) {
        App().Error(Text("AppErrorFileInUse", items.first().name()));
        return;
    }

    auto task = operations::NewTask(items, id, requestrules::ItemsRowName(items), RowIcon::Compress);
    task->TaskStep.push_back(requestrules::PackStep(*task, choice.password, folder));
    operations::StartTask(task);
}

void Requests::GlueFile(const Item& file)
{
    operations::RequestScope request;
    if (!takeable({ file })) return;
    const OutputFolder result = CalculatePerformFolder({ file }, OutputFolderKind::GluedFile);
    const Item output = result.folder;
    if (output.isNull()) {
        if (result.outcome != OutputFolder::Outcome::Cancelled)
            App().Error(Text("AppErrorMissingPermissions"));
        return;
    }

    // The parts are looked for beside the chosen one. When the results go elsewhere, the user confirms
    // that folder as the one holding the parts.
    const Item fileFolder = file.parent();
    Item partsFolder = output;
    if (output != fileFolder) {
        const OutputFolder parts = CalculatePerformFolder({ file }, OutputFolderKind::PartsFolder);
        if (parts.folder.isNull() && parts.outcome == OutputFolder::Outcome::Cancelled) return;
        partsFolder = parts.folder;
        if (partsFolder != fileFolder) {
            App().Error(Text("AppErrorMissingParts"));
            return;
        }
    }

    const QString id = requestrules::PathNameId(file);
    if (inUse(*this, id)) return; // another part of the same set is being glued already
    if (seriesBeingWritten(*this, partsFolder.child(requestrules::GlueRowName(file)))) {
        App().Error(Text("AppErrorFileInUse", file.name()));
        return;
    }

    auto task = operations::NewTask({ file }, id, requestrules::GlueRowName(file), RowIcon::Glue);
    requestrules::AppendGlueSteps(*task, file, partsFolder, output,
        core::unpacksZipInTask(
            App().preferences() ? App().preferences()->Archives : core::ArchivesPreference::Keep));
    operations::StartTask(task);
}

void Requests::glueOrCut(const ItemList& items)
{
    if (items.isEmpty()) return;
    const bool allGlue
        = std::all_of(items.cbegin(), items.cend(), [this](const Item& item) { return IsFileToGlue(item); });
    if (!allGlue) {
        CutFiles(items);
        return;
    }
    for (const Item& item : items)
        GlueFile(item);
}

bool Requests::IsFileToGlue(const Item& item) const
{
    if (item.isFolder()) return false;
    // A number too long to be a part's gives no glue step: such a file is no part to glue.
    const QString name = item.name();
    const bool partNumber
        = requestrules::IsGlueField(QStringView(name).mid(name.lastIndexOf(QLatin1Char('.')) + 1));
    return (FileTypes::IsPartFileName(item) && partNumber) || FileTypes::Zip().matches(item.name());
}

// Where a request puts its results: next to the chosen items when the program may write there, otherwise in
// a folder the user picks.
OutputFolder Requests::CalculatePerformFolder(const ItemList& items, OutputFolderKind kind)
{
    const Item candidate = requestrules::CommonFolder(items);
    if (candidate.isNull()) return { OutputFolder::Outcome::NoFolder, {} };
    if (platform::isWritable(candidate.path())) return { OutputFolder::Outcome::Found, candidate };

    platform::FileRequest request;
    request.parent = sheetParent();
    request.title = Multilingual::GetString(QStringLiteral("AppWhereIsWd"));
    request.actionButton = Multilingual::GetString(QStringLiteral("ButtonChoose"));
    if (const int explanation = static_cast<int>(kind); explanation >= 0 && explanation <= 3)
        request.prompt = Multilingual::GetString(QStringLiteral("AppWhereIsWd")) + QLatin1Char('\n')
            + Multilingual::GetString(
                QStringLiteral("AppWhereIsWdExplanation") + QString::number(explanation));
    request.folder = candidate.path();

    const QString chosen = platform::dialogs().chooseFolder(request);
    if (chosen.isEmpty()) return { OutputFolder::Outcome::Cancelled, {} };
    // Returned as chosen: the callers test writability themselves, each with its own message.
    return { OutputFolder::Outcome::Found, Item::fromUserPath(chosen) };
}

} // namespace operations
