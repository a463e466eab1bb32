// The requests: a user's choice of files checked, given an output folder and options, and made into a
// running task with its row in the operations list.
#include "operations/Requests.h"
#include "app/App.h"
#include "app/Pictures.h"
#include "core/Archives.h"
#include "core/FileTypes.h"
#include "core/Multilingual.h"
#include "core/Preferences.h"
#include "desktop/Dialogs.h"
#include "engine/RequestRules.h"
#include "engine/SeriesStep.h"
#include "engine/Task.h"
#include "engine/TaskStatus.h"
#include "operations/CompressSheet.h"
#include "operations/CutSheet.h"
#include "operations/FileOpenTimer.h"
#include "operations/Operations.h"
#include "platform/Files.h"
#include <QPointer>
#include <algorithm>

namespace operations {

namespace {
QPointer<Requests> g_requests;
} // namespace

Requests& requests()
{
    if (!g_requests) g_requests = new Requests(&app::kavelinApp());
    return *g_requests;
}

Requests::Requests(QObject* parent)
    : QObject(parent)
{
    connect(&app::kavelinApp(), &app::KavelinApp::documentsWaiting, this, &Requests::restartFileOpenTimer);
    // Documents waiting for their batch are dropped with the rest of what is new.
    connect(&app::kavelinApp(), &app::KavelinApp::quitStarted, this, [this] {
        if (m_fileOpenTimer) m_fileOpenTimer->stop();
    });
}

Requests::~Requests() = default;

void Requests::restartFileOpenTimer()
{
    // A timer that has fired may be inside its batch (a sheet is open): it deletes itself when done.
    if (FileOpenTimer* pending = m_fileOpenTimer; pending && pending->isActive()) {
        pending->stop();
        pending->deleteLater();
    }
    m_fileOpenTimer = new FileOpenTimer(this);
}

QTimer* Requests::fileOpenTimer() const
{
    return m_fileOpenTimer;
}

namespace {
using core::multilingual::languageText;
using platform::Item;
using platform::ItemList;

// Whether the items can be cut, packed or glued: regular files and folders that can be read (links
// followed); otherwise the user is told why not.
bool takeable(const platform::ItemList& items)
{
    const QString refusal = engine::requestrules::refusedItemsText(items);
    if (!refusal.isEmpty()) app::kavelinApp().error(refusal);
    return refusal.isEmpty();
}

// The output folder of a cut or compress, or none when the request ends here (silently when the user
// cancelled the chooser, with an error otherwise).
platform::Item writableOutputFolder(
    Requests& requests, const platform::ItemList& items, OutputFolderKind kind)
{
    if (!takeable(items)) return {};
    const OutputFolder output = requests.calculatePerformFolder(items, kind);
    if (output.outcome == OutputFolder::Outcome::Cancelled) return {};
    const platform::Item folder = output.folder;
    if (folder.isNull() || !folder.isFolder() || !platform::isWritable(folder.path())) {
        app::kavelinApp().error(languageText("AppErrorMissingPermissions"));
        return {};
    }
    return folder;
}

QString sheetTitle(const platform::ItemList& items, const char* oneKey, const char* severalKey)
{
    return items.size() == 1 ? languageText(oneKey, items.first().name())
                             : languageText(severalKey, QString::number(items.size()));
}

// The total size of the items' files; 0 when a folder is among them, whose size is not known yet.
qint64 totalSize(const platform::ItemList& items)
{
    qint64 total = 0;
    for (const platform::Item& item : items) {
        if (item.isFolder()) return 0;
        total += std::max<qint64>(item.size(), 0);
    }
    return total;
}

// Whether a running task works on the same source; rows come and go on the main thread only.
bool inUse(const Requests& requests, const QString& pathNameId)
{
    engine::OperationsList* list = requests.operationsList();
    if (!list) return false;
    for (const auto& row : list->info) {
        const std::shared_ptr<engine::Task> task = row->taskThread.lock();
        if (task && task->pathNameId == pathNameId) return true;
    }
    return false;
}

// Whether a running task still writes parts of the series base (a cut making them, a glue whose output is
// one): gluing it now would give a short file.
bool seriesBeingWritten(const Requests& requests, const platform::Item& base)
{
    engine::OperationsList* list = requests.operationsList();
    if (!list) return false;
    for (const auto& row : list->info) {
        const std::shared_ptr<engine::Task> task = row->taskThread.lock();
        if (!task) continue;
        for (const auto& step : task->steps)
            if (const auto* series = dynamic_cast<const engine::SeriesStep*>(step.get()))
                if (series->seriesWritten() == base) return true;
    }
    return false;
}

} // namespace

void Requests::cutFiles(const platform::ItemList& items)
{
    operations::RequestScope request;
    if (items.isEmpty()) return;
    const platform::Item folder = writableOutputFolder(*this, items, OutputFolderKind::Cut);
    if (folder.isNull()) return;

    CutOffer offer;
    offer.totalSize = totalSize(items);
    // Several items or a folder are always packed into one archive first.
    offer.packingForced = items.size() > 1 || items.first().isFolder();
    const CutChoice choice
        = cutWindow(sheetTitle(items, "CutTitle", "CutTitleMultiple")).ask(offer, sheetParent());
    closeCutWindow();
    if (!choice.confirmed) return;

    const QString id = engine::requestrules::pathNameId(items.first());
    if (inUse(*this, id)) {
        app::kavelinApp().error(languageText("AppErrorFileInUse", items.first().name()));
        return;
    }
    // The sheet enables its button only for a usable size.
    const qint64 partSize = choice.partSize;
    if (partSize <= 0) return;

    auto task
        = operations::newTask(items, id, engine::requestrules::itemsRowName(items), engine::RowIcon::Cut);
    if (choice.pack) task->steps.push_back(engine::requestrules::packStep(*task, choice.password, folder));
    task->steps.push_back(engine::requestrules::cutStep(*task, partSize, folder));
    operations::startTask(task);
}

void Requests::compressFiles(const platform::ItemList& items)
{
    operations::RequestScope request;
    if (items.isEmpty()) return;
    const platform::Item folder = writableOutputFolder(*this, items, OutputFolderKind::Compress);
    if (folder.isNull()) return;

    CompressOffer offer;
    offer.totalSize = totalSize(items);
    const CompressChoice choice = compressWindow(sheetTitle(items, "CompressTitle", "CompressTitleMultiple"))
                                      .ask(offer, sheetParent());
    closeCompressWindow();
    if (!choice.confirmed) return;

    const QString id = engine::requestrules::pathNameId(items.first());
    if (inUse(*this, id)) {
        app::kavelinApp().error(languageText("AppErrorFileInUse", items.first().name()));
        return;
    }

    auto task = operations::newTask(
        items, id, engine::requestrules::itemsRowName(items), engine::RowIcon::Compress);
    task->steps.push_back(engine::requestrules::packStep(*task, choice.password, folder));
    operations::startTask(task);
}

void Requests::glueFile(const platform::Item& file)
{
    operations::RequestScope request;
    if (!takeable({ file })) return;
    const OutputFolder result = calculatePerformFolder({ file }, OutputFolderKind::GluedFile);
    const platform::Item output = result.folder;
    if (output.isNull()) {
        if (result.outcome != OutputFolder::Outcome::Cancelled)
            app::kavelinApp().error(languageText("AppErrorMissingPermissions"));
        return;
    }

    // The parts are looked for beside the chosen one. When the results go elsewhere, the user confirms
    // that folder as the one holding the parts.
    const platform::Item fileFolder = file.parent();
    platform::Item partsFolder = output;
    if (output != fileFolder) {
        const OutputFolder parts = calculatePerformFolder({ file }, OutputFolderKind::PartsFolder);
        if (parts.folder.isNull() && parts.outcome == OutputFolder::Outcome::Cancelled) return;
        partsFolder = parts.folder;
        if (partsFolder != fileFolder) {
            app::kavelinApp().error(languageText("AppErrorMissingParts"));
            return;
        }
    }

    const QString id = engine::requestrules::pathNameId(file);
    if (inUse(*this, id)) return; // another part of the same set is being glued already
    if (seriesBeingWritten(*this, partsFolder.child(engine::requestrules::glueRowName(file)))) {
        app::kavelinApp().error(languageText("AppErrorFileInUse", file.name()));
        return;
    }

    auto task
        = operations::newTask({ file }, id, engine::requestrules::glueRowName(file), engine::RowIcon::Glue);
    engine::requestrules::appendGlueSteps(*task, file, partsFolder, output,
        core::unpacksZipInTask(app::kavelinApp().preferences() ? app::kavelinApp().preferences()->archives
                                                               : core::ArchivesPreference::Keep));
    operations::startTask(task);
}

void Requests::glueOrCut(const platform::ItemList& items)
{
    if (items.isEmpty()) return;
    const bool allGlue = std::all_of(
        items.cbegin(), items.cend(), [this](const platform::Item& item) { return isFileToGlue(item); });
    if (!allGlue) {
        cutFiles(items);
        return;
    }
    for (const platform::Item& item : items)
        glueFile(item);
}

bool Requests::isFileToGlue(const platform::Item& item) const
{
    if (item.isFolder()) return false;
    // A number too long to be a part's gives no glue step: such a file is no part to glue.
    const QString name = item.name();
    const bool partNumber
        = engine::requestrules::isGlueField(QStringView(name).mid(name.lastIndexOf(QLatin1Char('.')) + 1));
    return (core::filetypes::isPartFileName(item) && partNumber)
        || core::filetypes::zip().matches(item.name());
}

// Where a request puts its results: next to the chosen items when the program may write there, otherwise in
// a folder the user picks.
OutputFolder Requests::calculatePerformFolder(const platform::ItemList& items, OutputFolderKind kind)
{
    const platform::Item candidate = engine::requestrules::commonFolder(items);
    if (candidate.isNull()) return { OutputFolder::Outcome::NoFolder, {} };
    if (platform::isWritable(candidate.path())) return { OutputFolder::Outcome::Found, candidate };

    desktop::FileRequest request;
    request.parent = sheetParent();
    request.title = core::multilingual::getString(QStringLiteral("AppWhereIsWd"));
    request.actionButton = core::multilingual::getString(QStringLiteral("ButtonChoose"));
    if (const int explanation = static_cast<int>(kind); explanation >= 0 && explanation <= 3)
        request.prompt = core::multilingual::getString(QStringLiteral("AppWhereIsWd")) + QLatin1Char('\n')
            + core::multilingual::getString(
                QStringLiteral("AppWhereIsWdExplanation") + QString::number(explanation));
    request.folder = candidate.path();

    const QString chosen = desktop::dialogs().chooseFolder(request);
    if (chosen.isEmpty()) return { OutputFolder::Outcome::Cancelled, {} };
    // Returned as chosen: the callers test writability themselves, each with its own message.
    return { OutputFolder::Outcome::Found, platform::Item::fromUserPath(chosen) };
}

} // namespace operations
