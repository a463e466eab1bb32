#include "engine/Task.h"
#include "core/MainThreadExecutor.h"
#include "core/Multilingual.h"
#include "core/NameDisplay.h"
#include "core/ProgramFault.h"
#include "core/Runtime.h"
#include "engine/TaskEnd.h"
#include "engine/TaskError.h"
#include "engine/TaskFiles.h"
#include "engine/TaskStatus.h"
#include "platform/Files.h"
#include "platform/MainQueue.h"
#include <QFile>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace engine {

namespace {

std::mutex g_tasksMutex;
std::vector<std::weak_ptr<Task>> g_tasks;

// What the user reads about a step that failed without putting it into words of its own: file could not be
// read or written, for reason (the system's, with error its errno), by the step writing into folder.
QString failureText(int error, const platform::Item& folder, const QString& file, const QString& reason)
{
    const QString folderName = core::namedisplay::displayName(folder.path());
    const QString fileName = core::namedisplay::displayName(file);
    // A file system that takes no file this large is no full disk: making room would not help.
    if (error == EFBIG)
        return core::multilingual::languageText("AppErrorTaskFileTooLarge", folderName, fileName, reason);
    if (TaskError::noSpace(error))
        return core::multilingual::languageText("AppErrorTaskDiskFull", folderName, fileName, reason);
    // A file that the step only meant to make in its output folder: what cannot be written is the folder,
    // and the user would look in vain for a file of that name.
    const platform::Item planned(file);
    if ((error == EACCES || error == EPERM || error == EROFS) && !folder.isNull()
        && planned.parent() == folder && !planned.exists())
        return core::multilingual::languageText(
            "AppErrorTaskFolderNotWritable", folderName, TaskError::systemReason(error));
    return core::multilingual::languageText("AppErrorTaskFailed", fileName, reason);
}

} // namespace

Task::Task() = default;

Task::~Task() = default;

void Task::start()
{
    m_settings = taskHost->preferences();
    std::lock_guard<std::mutex> lock(g_tasksMutex);
    std::erase_if(g_tasks, [](const std::weak_ptr<Task>& w) { return w.expired(); });
    g_tasks.push_back(std::static_pointer_cast<Task>(shared_from_this()));
}

void Task::finishRun()
{
    {
        std::lock_guard<std::mutex> lock(g_tasksMutex);
        std::erase_if(g_tasks, [this](const std::weak_ptr<Task>& w) {
            auto t = w.lock();
            return !t || t.get() == this;
        });
    }
    if (onFinished) onFinished();
}

std::vector<std::shared_ptr<Task>> Task::runningTasks()
{
    std::vector<std::shared_ptr<Task>> out;
    std::lock_guard<std::mutex> lock(g_tasksMutex);
    for (const auto& w : g_tasks)
        if (auto t = w.lock(); t && t->result() == Outcome::Running) out.push_back(t);
    return out;
}

void Task::cancelAll()
{
    for (const auto& t : runningTasks())
        t->cancel();
}

void Task::readPreferences()
{
    engine::TaskPreferences value;
    bool read = false;
    core::MainThreadCall call([&] {
        value = taskHost->preferences();
        read = true;
    });
    if (read) m_settings = value; // while quitting the values copied at the start stand
}

platform::Item Task::outputFolder() const
{
    return steps.empty() ? platform::Item() : steps.front()->performFolder;
}

bool Task::inOutputFolder(const platform::Item& item) const
{
    const platform::Item folder = outputFolder();
    return !folder.isNull() && item.parent() == folder;
}

void Task::cancel()
{
    // The worker sets currentStep before it looks at stop, and this sets stop before it looks at
    // currentStep: one of the two always sees the other, so no step starts or runs on unstopped.
    stop = true;
    if (TaskStep* step = currentStep.load()) step->stop = true;
    resume();
}

void Task::refreshInfo()
{
    TaskStep* step = currentStep.load();
    if (!step || !info) return;
    const qint64 stepCount = qint64(steps.size());
    double share = 0;
    if (step->progressMaximum > 0)
        share = std::clamp(double(step->progress) / double(step->progressMaximum) * 1000.0, 0.0, 1000.0);
    const qint64 value = qint64(share) + stepsDone * 1000;
    info->refreshBar(step->status, value, stepCount * 1000);
}

bool Task::moveToTrash(const platform::Item& item)
{
    if (item.isNull() || !item.exists()) return false; // already moved, or never made
    // An item can be both a part and a remain of the stopped run: one failed try is enough.
    if (m_untrashable.contains(item.path())) return false;
    const platform::Status trashed = platform::moveToTrash(item.path());
    if (trashed) return true;
    m_untrashable.append(item.path());
    m_untrashReasons.append(errorText(trashed.error()));
    return false;
}

bool Task::deleteItem(const platform::Item& item)
{
    const QByteArray path = QFile::encodeName(item.path());
    struct stat st;
    if (item.isNull() || ::lstat(path.constData(), &st) != 0) return false; // never made, or gone
    if (m_undeletable.contains(item.path())) return false;
    // A folder with everything in it, never through a link; a link as itself.
    const int error = S_ISDIR(st.st_mode) ? platform::deleteFolder(item, true).errnum()
                                          : (::unlink(path.constData()) == 0 || errno == ENOENT ? 0 : errno);
    if (error == 0) return true;
    m_undeletable.append(item.path());
    m_undeletableReasons.append(errorText(platform::systemError(error)));
    return false;
}

void Task::runThread()
{
    try {
        runTask();
    } catch (...) {
        // A fault of our own in the end actions: the row still goes, then the fault is reported.
        m_outcome = Outcome::Failed;
        if (info && !m_rowClosed) info->closeRow();
        throw;
    }
}

// How the steps ended, with what the user is told about a failure.
struct Task::StepsOutcome {
    bool stopped = false;
    bool failed = false;
    QString file;
    QString reason;
    QString message; // what the step told in its own words
    int error = 0; // errno, when a system call failed
    platform::Item folder; // the output folder of the step that failed
    std::optional<core::ProgramFault> fault; // an exception that no code of ours expected

    engine::StepsEnd end() const
    {
        if (failed)
            return TaskError::noSpace(error) ? engine::StepsEnd::FailedForSpace : engine::StepsEnd::Failed;
        return stopped ? engine::StepsEnd::Stopped : engine::StepsEnd::Finished;
    }
};

// Whether the end actions deleted or trashed anything.
struct Task::FilesGone {
    bool deleted = false;
    bool moved = false;
};

void Task::runTask()
{
    const StepsOutcome ended = runSteps();
    stepsEnded();

    readPreferences();
    engine::TaskEndFacts facts;
    facts.steps = ended.end();
    facts.programFault = ended.fault.has_value();
    facts.inputsNotAllUsed
        = std::any_of(steps.begin(), steps.end(), [](const auto& step) { return step->keepsInputs; });
    facts.glue = !steps.empty() && !steps.front()->encoding;
    facts.preferences = m_settings;
    if (!steps.empty()) facts.results = steps.back()->outputs;
    facts.outputFolder = outputFolder();
    const engine::TaskEndPlan plan = engine::planTaskEnd(facts);

    const FilesGone gone = disposeOfFiles(plan, facts.results);
    // Shown before the row goes, so a quit that the row's removal may arm cannot come while it is open.
    tellProblems(plan, ended, gone);
    if (ended.fault) core::reportFault(*ended.fault);

    m_rowClosed = true;
    if (info) info->closeRow();

    for (const platform::Item& out : plan.open)
        platform::postToMain([host = taskHost, out] { host->open(out); });
    if (!plan.reveal.isEmpty())
        platform::postToMain([host = taskHost, reveal = plan.reveal] { host->reveal(reveal); });
    m_outcome = ended.failed ? Outcome::Failed : ended.stopped ? Outcome::Cancelled : Outcome::Completed;
}

Task::StepsOutcome Task::runSteps()
{
    StepsOutcome outcome;
    // Whether the task was stopped is decided once, at the end of the step that saw the stop. A cancel
    // that comes after the last step's end is too late: the work is done, and its results must not go
    // to the trash with the parts.
    platform::ItemList current = inputs;
    std::shared_ptr<taskfiles::HeldFile> held;
    for (const auto& owned : steps) {
        TaskStep* step = owned.get();
        step->inputs = current;
        step->heldInput = held;
        currentStep.store(step);
        if (stop.load()) {
            // Stopped before this step began: it does not run at all.
            step->stop = true;
        } else {
            try {
                step->encodeDecode();
            } catch (const TaskError& e) {
                outcome.failed = true;
                outcome.file = e.failedFile;
                outcome.reason = e.reasonText;
                outcome.message = e.toldMessage;
                outcome.error = e.errorNumber;
            } catch (...) {
                // A fault of our own, which the user cannot mend and the step could not word: the task
                // ends as a failed one, and the fault goes to the error report instead of its message.
                outcome.failed = true;
                outcome.fault = core::ProgramFault::fromCurrentException();
            }
            if (outcome.failed) outcome.folder = step->performFolder;
        }
        outcome.stopped = step->stop.load() || outcome.failed || stop.load();
        if (outcome.stopped) stop = true;
        current = step->outputs;
        held = step->heldOutput;
        // What waits without a name is listed once it has one: its name may be another file's meanwhile.
        for (const platform::Item& item : current)
            if (!held || item != held->meant) createdFiles.append(item);
        if (outcome.stopped) {
            // Everything made in the output folder goes; the inputs stay.
            filesToTrash.clear();
            for (const platform::Item& item : createdFiles)
                if (inOutputFolder(item)) filesToTrash.append(item);
            break;
        }
        ++stepsDone;
    }
    return outcome;
}

bool Task::settleHeldOutputs(const engine::TaskEndPlan& plan)
{
    using Fate = engine::TaskEndPlan::Fate;
    // An output that waited without a name for the next step gets one in its folder only when the user keeps
    // it. One for the trash goes there straight from where it waits: named first, it would stand beside the
    // results as one of them, and a run killed before it was gone would leave it there. Those of a task that
    // did not end well go without ever having had a name.
    bool trashed = false;
    for (const auto& step : steps) {
        if (const std::shared_ptr<taskfiles::HeldFile> held = step->heldOutput) {
            if (plan.held == Fate::Keep) {
                QString made;
                // One that cannot be named is gone with its descriptor: it was only ever a means to the
                // parts.
                held->name(&made);
            } else if (plan.held == Fate::Trash) {
                // Refused by the trash, it is not named either: it is only a copy of inputs that stay.
                if (const platform::Status moved = held->trash(); moved) {
                    trashed = true;
                } else {
                    m_trashRefusedUnnamed.append(held->meant.path());
                    m_trashRefusedUnnamedReasons.append(errorText(moved.error()));
                }
            }
        }
        step->heldOutput.reset();
        step->heldInput.reset();
    }
    return trashed;
}

Task::FilesGone Task::disposeOfFiles(const engine::TaskEndPlan& plan, const platform::ItemList& results)
{
    using Fate = engine::TaskEndPlan::Fate;
    FilesGone gone;
    gone.moved = settleHeldOutputs(plan);
    if (plan.keepResults) {
        // What remains are the intermediate files. A set, since an unpack may hand on thousands of items.
        QSet<QString> kept;
        for (const platform::Item& out : results)
            kept.insert(out.path());
        createdFiles.removeIf([&](const platform::Item& item) { return kept.contains(item.path()); });
    }
    const std::pair<platform::ItemList*, Fate> lists[]
        = { { &createdFiles, plan.created }, { &filesToTrash, plan.marked } };
    for (const auto& [list, fate] : lists)
        if (fate == Fate::Delete)
            for (const platform::Item& item : *list)
                gone.deleted = deleteItem(item) || gone.deleted;
    for (const auto& [list, fate] : lists)
        if (fate == Fate::Trash)
            for (const platform::Item& item : *list)
                gone.moved = moveToTrash(item) || gone.moved;
    // The lists keep what went to the trash.
    for (const auto& [list, fate] : lists)
        if (fate != Fate::Trash) list->clear();
    if (gone.moved) platform::postToMain([host = taskHost] { host->playTrashSound(); });
    return gone;
}

void Task::tellProblems(const engine::TaskEndPlan& plan, const StepsOutcome& ended, const FilesGone& gone)
{
    // One message for everything the user must know, each file in it once.
    QStringList problems;
    if (plan.tellFailure) {
        QString reason = ended.reason;
        if (reason.isEmpty()) reason = core::multilingual::getString(QStringLiteral("AppErrorUnknownReason"));
        QString text = ended.message;
        if (text.isEmpty()) text = failureText(ended.error, ended.folder, ended.file, reason);
        // What became of the files it had made, as far as nothing is listed below.
        if (gone.deleted && m_undeletable.isEmpty())
            text += QLatin1Char(' ') + core::multilingual::languageText("AppErrorTaskFilesDeleted");
        else if (gone.moved && m_untrashable.isEmpty())
            text += QLatin1Char(' ') + core::multilingual::languageText("AppErrorTaskFilesTrashed");
        problems.append(text);
    }
    // Each with its reason, which tells a full disk from a trash folder that cannot be written.
    if (!m_undeletable.isEmpty())
        problems.append(core::multilingual::languageText(
            "AppErrorDeleteFailed", core::namedisplay::displayNames(m_undeletable, m_undeletableReasons)));
    if (!m_untrashable.isEmpty())
        problems.append(core::multilingual::languageText(
            plan.untrashedWereUsedUp ? "AppErrorTrashUsedFailed" : "AppErrorTrashFailed",
            core::namedisplay::displayNames(m_untrashable, m_untrashReasons)));
    if (!m_trashRefusedUnnamed.isEmpty())
        problems.append(core::multilingual::languageText("AppErrorTrashUsedDeleted",
            core::namedisplay::displayNames(m_trashRefusedUnnamed, m_trashRefusedUnnamedReasons)));
    if (problems.isEmpty()) return;
    const QString explanation = problems.join(QStringLiteral("\n\n"));
    core::MainThreadCall show([&] {
        if (plan.asNote)
            taskHost->showNote(explanation);
        else
            taskHost->showError(explanation);
    });
}

} // namespace engine
