#include "engine/claTaskThread.h"
#include "core/Multilingual.h"
#include "core/NameDisplay.h"
#include "core/ProgramFault.h"
#include "core/Runtime.h"
#include "core/claMainThreadExecutor.h"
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

void claTaskThread::RunTask()
{
    bool failed = false;
    QString failFile;
    QString failReason;
    QString failMessage; // what the step told in its own words
    int failError = 0; // errno, when a system call failed
    Item failFolder; // the output folder of the step that failed
    std::optional<ProgramFault> fault; // an exception that no code of ours expected

    // Whether the task was stopped is decided once, at the end of the step that saw the stop. A cancel
    // that comes after the last step's end is too late: the work is done, and its results must not go
    // to the trash with the parts.
    bool stopped = false;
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
                failed = true;
                failFile = e.File;
                failReason = e.Reason;
                failMessage = e.Message;
                failError = e.Error;
            } catch (...) {
                // A fault of our own, which the user cannot mend and the step could not word: the task
                // ends as a failed one, and the fault goes to the error report instead of its message.
                failed = true;
                fault = ProgramFault::FromCurrentException();
            }
            if (failed) failFolder = step->PerformFolder;
        }
        stopped = step->Stop.load() || failed || Stop.load();
        if (stopped) Stop = true;
        current = step->FileOutput;
        held = step->HeldOutput;
        // What waits without a name is listed once it has one: its name may be another file's meanwhile.
        for (const Item& item : current)
            if (!held || item != held->meant) FileCreated.append(item);
        if (stopped) {
            // Everything made in the output folder goes; the inputs stay.
            FileTrash.clear();
            for (const Item& item : FileCreated)
                if (InOutputFolder(item)) FileTrash.append(item);
            break;
        }
        ++StepsDone;
    }
    // The outputs that waited without a name for the next step get theirs now that the task has ended well
    // (and go to the trash with the other intermediate files when the user wishes); those of a task that
    // did not end well go without ever having had one.
    for (const auto& step : TaskStep) {
        if (!stopped && step->HeldOutput) {
            QString made;
            // One that cannot be named is gone with its descriptor: it was only ever a means to the parts.
            if (step->HeldOutput->name(&made)) FileCreated.append(step->PerformFolder.child(made));
        }
        step->HeldOutput.reset();
        step->HeldInput.reset();
    }
    StepsEnded();
    claTaskStep* last = TaskStep.empty() ? nullptr : TaskStep.back().get();

    if (!stopped && last) {
        // What remains are the intermediate files. A set, since an unpack may hand on thousands of items.
        QSet<QString> results;
        for (const Item& out : last->FileOutput)
            results.insert(out.path());
        FileCreated.removeIf([&](const Item& item) { return results.contains(item.path()); });
    }

    const bool keepInputs = !stopped
        && std::any_of(TaskStep.begin(), TaskStep.end(), [](const auto& step) { return step->KeepInputs; });
    if (keepInputs) {
        FileCreated.clear();
        FileTrash.clear();
    }

    ReadPreferences();
    // A full disk gets nothing back from a trash on that same disk: what the task made goes for good.
    const bool noSpace = failed && claTaskError::NoSpace(failError);
    bool deleted = false;
    if (noSpace) {
        for (const ItemList* list : { &FileCreated, &FileTrash })
            for (const Item& item : *list)
                deleted = Delete(item) || deleted;
        FileCreated.clear();
        FileTrash.clear();
    }
    bool moved = false;
    if (m_settings.movePartsToTrash)
        for (const Item& item : FileCreated)
            moved = MoveToTrash(item) || moved;
    for (const Item& item : FileTrash)
        moved = MoveToTrash(item) || moved;
    if (moved) platform::postToMain([host = Host] { host->playTrashSound(); });

    // One error for everything the user must know, each file in it once; shown before the row goes, so a
    // quit that the row's removal may arm cannot come while it is open.
    QStringList problems;
    if (failed && !fault) {
        QString reason = failReason;
        if (reason.isEmpty()) reason = Multilingual::GetString(QStringLiteral("AppErrorUnknownReason"));
        QString text = failMessage;
        if (text.isEmpty()) text = failureText(failError, failFolder, failFile, reason);
        // What became of the files it had made, as far as nothing is listed below.
        if (deleted && m_undeletable.isEmpty())
            text += QLatin1Char(' ') + Multilingual::Text("AppErrorTaskFilesDeleted");
        else if (moved && m_untrashable.isEmpty())
            text += QLatin1Char(' ') + Multilingual::Text("AppErrorTaskFilesTrashed");
        problems.append(text);
    }
    // Each with its reason, which tells a full disk from a trash folder that cannot be written. The files
    // of a task that ran to its end are used up, those of one that did not are what it had made.
    if (!m_undeletable.isEmpty())
        problems.append(Multilingual::Text(
            "AppErrorDeleteFailed", NameDisplay::Names(m_undeletable, m_undeletableReasons)));
    if (!m_untrashable.isEmpty())
        problems.append(Multilingual::Text(stopped ? "AppErrorTrashFailed" : "AppErrorTrashUsedFailed",
            NameDisplay::Names(m_untrashable, m_untrashReasons)));
    if (!problems.isEmpty()) {
        const QString explanation = problems.join(QStringLiteral("\n\n"));
        // A task that did its work tells only what it left undone, not that the operation failed.
        const bool completed = !failed && !stopped;
        claMainThreadCall show([&] {
            if (completed)
                Host->showNote(explanation);
            else
                Host->showError(explanation);
        });
    }
    if (fault) ReportFault(*fault);

    m_rowClosed = true;
    if (Info) Info->Close();

    const Outcome outcome = failed ? Outcome::Failed : stopped ? Outcome::Cancelled : Outcome::Completed;
    if (stopped || !last) {
        m_outcome = outcome;
        return;
    }
    ItemList reveal;
    const bool glue = !TaskStep.front()->Encode;
    for (const Item& out : last->FileOutput) {
        if (!InOutputFolder(out)) continue;
        if (glue && core::opensInOwnProgram(out, m_settings.archives))
            platform::postToMain([host = Host, out] { host->open(out); });
        else
            reveal.append(out);
    }
    if (m_settings.showFilesAfter && !reveal.isEmpty())
        platform::postToMain([host = Host, reveal] { host->reveal(reveal); });
    m_outcome = outcome;
}
