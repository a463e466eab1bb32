#include "engine/claTaskThread.h"
#include "core/Multilingual.h"
#include "core/NameDisplay.h"
#include "core/ProgramFault.h"
#include "core/Runtime.h"
#include "core/claMainThreadExecutor.h"
#include "engine/TaskEnd.h"
#include "engine/claFilePerformInfo.h"
#include "engine/claTaskError.h"
#include "engine/claTaskFiles.h"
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

namespace {

std::mutex g_tasksMutex;
std::vector<std::weak_ptr<claTaskThread>> g_tasks;

// What the user reads about a step that failed without putting it into words of its own: file could not be
// read or written, for reason (the system's, with error its errno), by the step writing into folder.
QString failureText(int error, const Item& folder, const QString& file, const QString& reason)
{
    const QString folderName = NameDisplay::Name(folder.path());
    const QString fileName = NameDisplay::Name(file);
    // A file system that takes no file this large is no full disk: making room would not help.
    if (error == EFBIG) return Multilingual::Text("AppErrorTaskFileTooLarge", folderName, fileName, reason);
    if (claTaskError::NoSpace(error))
        return Multilingual::Text("AppErrorTaskDiskFull", folderName, fileName, reason);
    // A file that the step only meant to make in its output folder: what cannot be written is the folder,
    // and the user would look in vain for a file of that name.
    const Item planned(file);
    if ((error == EACCES || error == EPERM || error == EROFS) && !folder.isNull()
        && planned.parent() == folder && !planned.exists())
        return Multilingual::Text(
            "AppErrorTaskFolderNotWritable", folderName, claTaskError::SystemReason(error));
    return Multilingual::Text("AppErrorTaskFailed", fileName, reason);
}

} // namespace

claTaskThread::claTaskThread() = default;

claTaskThread::~claTaskThread() = default;

void claTaskThread::Start()
{
    m_settings = Host->preferences();
    std::lock_guard<std::mutex> lock(g_tasksMutex);
    std::erase_if(g_tasks, [](const std::weak_ptr<claTaskThread>& w) { return w.expired(); });
    g_tasks.push_back(std::static_pointer_cast<claTaskThread>(shared_from_this()));
}

void claTaskThread::Finish()
{
    {
        std::lock_guard<std::mutex> lock(g_tasksMutex);
        std::erase_if(g_tasks, [this](const std::weak_ptr<claTaskThread>& w) {
            auto t = w.lock();
            return !t || t.get() == this;
        });
    }
    if (OnFinished) OnFinished();
}

std::vector<std::shared_ptr<claTaskThread>> claTaskThread::RunningTasks()
{
    std::vector<std::shared_ptr<claTaskThread>> out;
    std::lock_guard<std::mutex> lock(g_tasksMutex);
    for (const auto& w : g_tasks)
        if (auto t = w.lock(); t && t->Result() == Outcome::Running) out.push_back(t);
    return out;
}

void claTaskThread::CancelAll()
{
    for (const auto& t : RunningTasks())
        t->stopAndWake();
}

void claTaskThread::ReadPreferences()
{
    engine::TaskPreferences value;
    bool read = false;
    claMainThreadCall call([&] {
        value = Host->preferences();
        read = true;
    });
    if (read) m_settings = value; // while quitting the values copied at the start stand
}

Item claTaskThread::OutputFolder() const
{
    return TaskStep.empty() ? Item() : TaskStep.front()->PerformFolder;
}

bool claTaskThread::InOutputFolder(const Item& item) const
{
    const Item folder = OutputFolder();
    return !folder.isNull() && item.parent() == folder;
}

void claTaskThread::stopAndWake()
{
    // The worker sets CurrentStep before it looks at Stop, and this sets Stop before it looks at
    // CurrentStep: one of the two always sees the other, so no step starts or runs on unstopped.
    Stop = true;
    if (claTaskStep* step = CurrentStep.load()) step->Stop = true;
    Resume();
}

void claTaskThread::RefreshInfo()
{
    claTaskStep* step = CurrentStep.load();
    if (!step || !Info) return;
    const qint64 steps = qint64(TaskStep.size());
    double share = 0;
    if (step->ProgressMaximum > 0)
        share = std::clamp(double(step->Progress) / double(step->ProgressMaximum) * 1000.0, 0.0, 1000.0);
    const qint64 value = qint64(share) + StepsDone * 1000;
    Info->RefreshBar(step->Status, value, steps * 1000);
}

bool claTaskThread::MoveToTrash(const Item& item)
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

bool claTaskThread::Delete(const Item& item)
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

void claTaskThread::RunThread()
{
    try {
        RunTask();
    } catch (...) {
        // A fault of our own in the end actions: the row still goes, then the fault is reported.
        m_outcome = Outcome::Failed;
        if (Info && !m_rowClosed) Info->Close();
        throw;
    }
}

// How the steps ended, with what the user is told about a failure.
struct claTaskThread::StepsOutcome {
    bool stopped = false;
    bool failed = false;
    QString file;
    QString reason;
    QString message; // what the step told in its own words
    int error = 0; // errno, when a system call failed
    Item folder; // the output folder of the step that failed
    std::optional<ProgramFault> fault; // an exception that no code of ours expected

    engine::StepsEnd end() const
    {
        if (failed)
            return claTaskError::NoSpace(error) ? engine::StepsEnd::FailedForSpace : engine::StepsEnd::Failed;
        return stopped ? engine::StepsEnd::Stopped : engine::StepsEnd::Finished;
    }
};

// Whether the end actions deleted or trashed anything.
struct claTaskThread::FilesGone {
    bool deleted = false;
    bool moved = false;
};

void claTaskThread::RunTask()
{
    const StepsOutcome steps = runSteps();
    nameHeldOutputs(!steps.stopped);
    StepsEnded();

    ReadPreferences();
    engine::TaskEndFacts facts;
    facts.steps = steps.end();
    facts.programFault = steps.fault.has_value();
    facts.inputsNotAllUsed
        = std::any_of(TaskStep.begin(), TaskStep.end(), [](const auto& step) { return step->KeepInputs; });
    facts.glue = !TaskStep.empty() && !TaskStep.front()->Encode;
    facts.preferences = m_settings;
    if (!TaskStep.empty()) facts.results = TaskStep.back()->FileOutput;
    facts.outputFolder = OutputFolder();
    const engine::TaskEndPlan plan = engine::planTaskEnd(facts);

    const FilesGone gone = disposeOfFiles(plan, facts.results);
    // Shown before the row goes, so a quit that the row's removal may arm cannot come while it is open.
    tellProblems(plan, steps, gone);
    if (steps.fault) ReportFault(*steps.fault);

    m_rowClosed = true;
    if (Info) Info->Close();

    for (const Item& out : plan.open)
        platform::postToMain([host = Host, out] { host->open(out); });
    if (!plan.reveal.isEmpty())
        platform::postToMain([host = Host, reveal = plan.reveal] { host->reveal(reveal); });
    m_outcome = steps.failed ? Outcome::Failed : steps.stopped ? Outcome::Cancelled : Outcome::Completed;
}

claTaskThread::StepsOutcome claTaskThread::runSteps()
{
    StepsOutcome outcome;
    // Whether the task was stopped is decided once, at the end of the step that saw the stop. A cancel
    // that comes after the last step's end is too late: the work is done, and its results must not go
    // to the trash with the parts.
    ItemList current = FileInput;
    std::shared_ptr<taskfiles::HeldFile> held;
    for (const auto& owned : TaskStep) {
        claTaskStep* step = owned.get();
        step->FileInput = current;
        step->HeldInput = held;
        CurrentStep.store(step);
        if (Stop.load()) {
            // Stopped before this step began: it does not run at all.
            step->Stop = true;
        } else {
            try {
                step->EncodeDecode();
            } catch (const claTaskError& e) {
                outcome.failed = true;
                outcome.file = e.File;
                outcome.reason = e.Reason;
                outcome.message = e.Message;
                outcome.error = e.Error;
            } catch (...) {
                // A fault of our own, which the user cannot mend and the step could not word: the task
                // ends as a failed one, and the fault goes to the error report instead of its message.
                outcome.failed = true;
                outcome.fault = ProgramFault::FromCurrentException();
            }
            if (outcome.failed) outcome.folder = step->PerformFolder;
        }
        outcome.stopped = step->Stop.load() || outcome.failed || Stop.load();
        if (outcome.stopped) Stop = true;
        current = step->FileOutput;
        held = step->HeldOutput;
        // What waits without a name is listed once it has one: its name may be another file's meanwhile.
        for (const Item& item : current)
            if (!held || item != held->meant) FileCreated.append(item);
        if (outcome.stopped) {
            // Everything made in the output folder goes; the inputs stay.
            FileTrash.clear();
            for (const Item& item : FileCreated)
                if (InOutputFolder(item)) FileTrash.append(item);
            break;
        }
        ++StepsDone;
    }
    return outcome;
}

void claTaskThread::nameHeldOutputs(bool finished)
{
    // The outputs that waited without a name for the next step get theirs now that the task has ended well
    // (and go to the trash with the other intermediate files when the user wishes); those of a task that
    // did not end well go without ever having had one.
    for (const auto& step : TaskStep) {
        if (finished && step->HeldOutput) {
            QString made;
            // One that cannot be named is gone with its descriptor: it was only ever a means to the parts.
            if (step->HeldOutput->name(&made)) FileCreated.append(step->PerformFolder.child(made));
        }
        step->HeldOutput.reset();
        step->HeldInput.reset();
    }
}

claTaskThread::FilesGone claTaskThread::disposeOfFiles(
    const engine::TaskEndPlan& plan, const ItemList& results)
{
    using Fate = engine::TaskEndPlan::Fate;
    if (plan.keepResults) {
        // What remains are the intermediate files. A set, since an unpack may hand on thousands of items.
        QSet<QString> kept;
        for (const Item& out : results)
            kept.insert(out.path());
        FileCreated.removeIf([&](const Item& item) { return kept.contains(item.path()); });
    }
    const std::pair<ItemList*, Fate> lists[]
        = { { &FileCreated, plan.created }, { &FileTrash, plan.marked } };
    FilesGone gone;
    for (const auto& [list, fate] : lists)
        if (fate == Fate::Delete)
            for (const Item& item : *list)
                gone.deleted = Delete(item) || gone.deleted;
    for (const auto& [list, fate] : lists)
        if (fate == Fate::Trash)
            for (const Item& item : *list)
                gone.moved = MoveToTrash(item) || gone.moved;
    // The lists keep what went to the trash.
    for (const auto& [list, fate] : lists)
        if (fate != Fate::Trash) list->clear();
    if (gone.moved) platform::postToMain([host = Host] { host->playTrashSound(); });
    return gone;
}

void claTaskThread::tellProblems(
    const engine::TaskEndPlan& plan, const StepsOutcome& steps, const FilesGone& gone)
{
    // One message for everything the user must know, each file in it once.
    QStringList problems;
    if (plan.tellFailure) {
        QString reason = steps.reason;
        if (reason.isEmpty()) reason = Multilingual::GetString(QStringLiteral("AppErrorUnknownReason"));
        QString text = steps.message;
        if (text.isEmpty()) text = failureText(steps.error, steps.folder, steps.file, reason);
        // What became of the files it had made, as far as nothing is listed below.
        if (gone.deleted && m_undeletable.isEmpty())
            text += QLatin1Char(' ') + Multilingual::Text("AppErrorTaskFilesDeleted");
        else if (gone.moved && m_untrashable.isEmpty())
            text += QLatin1Char(' ') + Multilingual::Text("AppErrorTaskFilesTrashed");
        problems.append(text);
    }
    // Each with its reason, which tells a full disk from a trash folder that cannot be written.
    if (!m_undeletable.isEmpty())
        problems.append(Multilingual::Text(
            "AppErrorDeleteFailed", NameDisplay::Names(m_undeletable, m_undeletableReasons)));
    if (!m_untrashable.isEmpty())
        problems.append(
            Multilingual::Text(plan.untrashedWereUsedUp ? "AppErrorTrashUsedFailed" : "AppErrorTrashFailed",
                NameDisplay::Names(m_untrashable, m_untrashReasons)));
    if (problems.isEmpty()) return;
    const QString explanation = problems.join(QStringLiteral("\n\n"));
    claMainThreadCall show([&] {
        if (plan.asNote)
            Host->showNote(explanation);
        else
            Host->showError(explanation);
    });
}
