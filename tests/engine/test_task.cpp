// The task runner with steps of the test's own: progress, the end actions, cancel and failure.
#include "FaultReporterSwap.h"
#include "LanguageGuard.h"
#include "TaskHarness.h"
#include "core/Runtime.h"
#include "engine/RequestRules.h"
#include "engine/TaskError.h"
#include "platform/Files.h"
#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// Writes its outputNames into performFolder, one chunk of progress each, and can stop, wait or fail on the
// way.
class FakeStep : public engine::TaskStep {
public:
    using engine::TaskStep::TaskStep;
    QStringList outputNames; // names to create
    qint64 chunks = 4; // progress units per output
    bool stopByItself = false; // ends early at the "user's" choice
    bool waitForCancel = false; // sleeps until cancelled, after making its first output
    bool failAfterFirst = false; // throws after making its first output
    bool faultAfterFirst = false; // throws what no code expects after making its first output
    bool trashInputs = false; // consumed inputs go to the trash
    bool keepInputs = false; // could not use all of its input
    // Set as Work begins, so a test can tell whether the runner ever called the step.
    bool ran = false;

protected:
    // Decoding and encoding run the same work. The encoding flag only changes how the task treats
    // the result: a decoded archive may be opened, and an encoded one is revealed.
    void decode() override { Work(); }
    void encode() override { Work(); }

private:
    // Makes each output in turn and writes it in 4-byte chunks, one progress unit each, refreshing
    // the row after every chunk. The fail, fault, wait and stop checks come after each finished
    // output, so they act once the first one exists. Only a run that goes past every output
    // reaches the self-stop, the input trashing and the keepsInputs flag.
    void Work()
    {
        ran = true;
        // For example, 2 outputs of 4 chunks give a maximum of 8.
        progressMaximum = chunks * outputNames.size();
        status = QStringLiteral("working");
        for (const QString& name : outputNames) {
            const platform::Item out = performFolder.child(name);
            // Exclusive creation fails on an existing name. The failure becomes a TaskError that
            // carries the translated reason.
            const platform::Result<int> created = platform::createFileExclusive(out.path());
            if (!created) throw engine::TaskError(out.path(), engine::errorText(created.error()));
            const int fd = created.value();
            // Listed as soon as the file exists, so a throw while it is written still leaves it
            // among the outputs.
            outputs.append(out);
            for (qint64 c = 0; c < chunks; ++c) {
                // Each chunk writes 4 bytes, so a file holds chunks × 4 bytes: 16 by default, and
                // 8000 with 2000 chunks.
                if (::write(fd, "data", 4) != 4) throw engine::TaskError(out.path(), QStringLiteral("write"));
                ++progress;
                parentTask->refreshInfo();
            }
            ::close(fd);
            if (failAfterFirst) throw engine::TaskError(out.path(), QStringLiteral("disk on fire"));
            if (faultAfterFirst) throw std::logic_error("a step's own fault");
            // Sleeps until a cancel sets stop. The check below then returns without making the
            // remaining outputs.
            while (waitForCancel && !stop.load())
                parentTask->sleep(1000);
            if (stop.load()) return;
        }
        if (stopByItself) {
            // A step that sets its own stop flag ends the task as cancelled, as the self-stop test
            // expects.
            stop = true;
            return;
        }
        // Only a step that ran to its end asks for its inputs to go to the trash.
        if (trashInputs) parentTask->filesToTrash.append(inputs);
        keepsInputs = keepInputs;
    }
};

// A task that the user cancels at the last moment: just after its last step has ended.
class CancelledAfterItsSteps : public engine::Task {
protected:
    // The cancel arrives after every step has ended; the test expects the task to stay Completed.
    void stepsEnded() override { cancel(); }
};

// The task's step list owns the step. The raw pointer it returns lets a test set flags and read
// ran, and it stays valid while the task lives. Encode defaults to true, the cut-like direction.
FakeStep* addStep(
    engine::Task& task, const QString& folder, const QStringList& outputNames, bool encode = true)
{
    auto step = std::make_unique<FakeStep>(&task);
    step->performFolder = platform::Item(folder);
    step->outputNames = outputNames;
    step->encoding = encode;
    FakeStep* raw = step.get();
    task.steps.push_back(std::move(step));
    return raw;
}

QStringList trashNames()
{
    // The trash lies under XDG_DATA_HOME, which lets a test see what a cancel moved there and lets
    // another test make the trash impossible.
    return QDir(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files"))
        .entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
}

bool exists(const QString& path)
{
    return QFileInfo::exists(path);
}

// A recording host with the default preferences: it records the reveals, opens, trash sounds and errors.
class TaskRun : public ::testing::Test {
protected:
    // Each test gets its own folder and default preferences, so a preference changed in one test
    // cannot leak into the next.
    void SetUp() override
    {
        folder = freshFolder(QStringLiteral("task"));
        host->prefs = engine::TaskPreferences {};
    }
    QStringList revealed() const { return host->revealed; }
    QStringList opened() const { return host->opened; }

    QString folder;
    HostScope hostScope;
    // Bound to the member of hostScope. hostScope is declared above it, so it is built first and
    // the reference never refers to an unbuilt object.
    const std::shared_ptr<RecordingHost>& host = hostScope.host;
    // Supplies the texts the runner uses for the status line and error messages. The placeholders
    // are filled with the count, the path and the reason.
    LanguageGuard language { { QStringLiteral("MainOperationsCount"), QStringLiteral("MainOperationsCount1"),
                                 QStringLiteral("AppErrorTaskFailed"), QStringLiteral("AppErrorMessage"),
                                 QStringLiteral("AppErrorTaskFilesTrashed") },
        { QStringLiteral("<!%PLACEHOLDER#1%!> operations"), QStringLiteral("1 operation"),
            QStringLiteral("failed: <!%PLACEHOLDER#1%!> (<!%PLACEHOLDER#2%!>)"), QStringLiteral("error"),
            QStringLiteral("trashed") } };
};

} // namespace

// Each step owns a band of 1000. The value is the finished steps × 1000 plus progress × 1000 /
// maximum, truncated and clamped to the band. For example, 1 done and 5/10 gives 1000 + 500 =
// 1500. 2/3 gives 666, not 667. 251/250 with one step done clamps to 2000. A maximum of 0 or
// negative progress adds nothing.
TEST(TaskProgress, BarValueIsTheFinishedStepsPlusTheRunningStepsShareTruncatedAndClamped)
{
    struct Case {
        int steps;
        qint64 done, progress, maximum, value;
    } cases[] = {
        { 3, 1, 5, 10, 1500 },
        { 1, 0, 1, 3, 333 },
        { 1, 0, 2, 3, 666 }, // truncated, not rounded
        { 1, 0, 0, 0, 0 }, // a step of less than a MiB counts nothing until it ends
        { 1, 0, 7, 0, 0 },
        { 2, 1, 251, 250, 2000 }, // a step running past its maximum stays in its band
        { 2, 0, -4, 10, 0 },
    };
    for (const Case& c : cases) {
        RecordingList list;
        auto task = newTask(list);
        for (int i = 0; i < c.steps; ++i)
            addStep(*task, freshFolder(), {});
        // The fields are set directly, and the last step is made current, so refreshInfo computes
        // from exactly these numbers.
        engine::TaskStep* step = task->steps.back().get();
        step->progress = c.progress;
        step->progressMaximum = c.maximum;
        step->status = QStringLiteral("busy");
        task->stepsDone = c.done;
        task->currentStep = step;
        task->refreshInfo();
        // The update reaches the row asynchronously, so the test waits for the new status text
        // before it reads the bar.
        ASSERT_TRUE(spinUntil([&] { return list.info.first()->statusText == QLatin1String("busy"); }));
        EXPECT_EQ(list.info.first()->barValue, c.value) << c.progress << "/" << c.maximum;
        // The maximum is always the step count × 1000: 3000 for three steps.
        EXPECT_EQ(list.info.first()->barMaximum, c.steps * 1000);
    }
}

TEST(TaskProgress, UpdatesDoNotPileUpAndTheRowClosesAfterTheLastOne)
{
    RecordingList list;
    auto task = std::make_shared<engine::Task>();
    auto row
        = list.addInfo(QStringLiteral("r"), 0, 0, QStringLiteral("Preparing"), engine::RowIcon::None, task);
    // Counted from here, so the refresh of adding the row is left out.
    const int before = list.refreshes;
    // The main thread is not served while the worker publishes: everything it published waits as one update.
    std::thread publisher([&] {
        for (int i = 1; i <= 10000; ++i)
            row->refreshBar(QStringLiteral("step %1").arg(i), i, 20000);
    });
    publisher.join();
    std::atomic<bool> closed { false };
    // closeRow runs off the main thread while the main thread spins. The test thus expects it to
    // finish with the main loop served.
    std::thread closer([&] {
        row->closeRow();
        closed = true;
    });
    ASSERT_TRUE(spinUntil([&] { return closed.load(); }));
    closer.join();
    EXPECT_TRUE(list.info.isEmpty());
    // 10,000 refreshBar calls published with the main thread idle arrive as a single update. The
    // only other refresh is the row's removal.
    EXPECT_EQ(list.refreshes - before, 2); // the one coalesced update, then the removal
    EXPECT_EQ(row->statusText, QStringLiteral("step 10000"));
    EXPECT_EQ(row->barValue, 10000);
    // The bar is closed along with the row.
    EXPECT_TRUE(static_cast<engine::PlainProgressBar*>(row->bar.get())->isClosed());
}

TEST_F(TaskRun, ACompleteTaskTrashesItsIntermediatesRevealsItsResultsAndClosesItsRow)
{
    // Both passes run the same two-step task. middle.zip is the intermediate: it goes to the
    // trash, with one sound, only when movePartsToTrash is on. The final parts are revealed either
    // way, and the input stays because no step asked to trash it.
    for (bool moveParts : { true, false }) {
        SCOPED_TRACE(moveParts);
        host->prefs.movePartsToTrash = moveParts;
        host->revealed.clear();
        host->opened.clear();
        host->trashSounds = 0;
        const QString out = freshFolder(QStringLiteral("out"));
        const QString input = writeFile(out + QStringLiteral("/input.bin"), "in");
        RecordingList list;
        auto task = newTask(list);
        task->inputs = { platform::Item(input) };
        addStep(*task, out, { QStringLiteral("middle.zip") });
        addStep(*task, out, { QStringLiteral("final.001"), QStringLiteral("final.002") });
        ASSERT_TRUE(runTask(task));

        EXPECT_EQ(task->result(), engine::Task::Outcome::Completed);
        EXPECT_EQ(exists(out + QStringLiteral("/middle.zip")), !moveParts);
        EXPECT_TRUE(exists(out + QStringLiteral("/final.001")) && exists(out + QStringLiteral("/final.002")));
        EXPECT_TRUE(exists(input));
        EXPECT_EQ(revealed(),
            QStringList({ out + QStringLiteral("/final.001"), out + QStringLiteral("/final.002") }));
        EXPECT_TRUE(opened().isEmpty());
        EXPECT_EQ(host->trashSounds, moveParts ? 1 : 0);
        EXPECT_TRUE(list.info.isEmpty());
        // The count text is filled with 0 once the finished task has left the list.
        EXPECT_EQ(list.statusLine, QStringLiteral("0 operations"));
        EXPECT_EQ(task->stepsDone, 2);
    }
}

TEST_F(TaskRun, ACancelAfterTheLastStepHasEndedKeepsTheResult)
{
    host->prefs.movePartsToTrash = true;
    const QString out = freshFolder(QStringLiteral("late"));
    const QString part = writeFile(out + QStringLiteral("/movie.zip.001"), "in");
    RecordingList list;
    auto task = std::make_shared<CancelledAfterItsSteps>();
    task->taskHost = host;
    task->info = list.addInfo(
        QStringLiteral("late"), 0, 0, QStringLiteral("Preparing"), engine::RowIcon::None, task);
    task->inputs = { platform::Item(part) };
    // The first step asks to trash its input, and both steps are decoding steps. The cancel comes
    // only after both ended, so the intermediate and the part still go to the trash and the result
    // is revealed.
    addStep(*task, out, { QStringLiteral("movie.zip") }, false)->trashInputs = true;
    addStep(*task, out, { QStringLiteral("movie.mkv") }, false);
    ASSERT_TRUE(runTask(task));

    EXPECT_EQ(task->result(), engine::Task::Outcome::Completed);
    EXPECT_TRUE(exists(out + QStringLiteral("/movie.mkv"))) << "the result went to the trash";
    EXPECT_FALSE(exists(out + QStringLiteral("/movie.zip")));
    EXPECT_FALSE(exists(part));
    EXPECT_EQ(revealed(), QStringList { out + QStringLiteral("/movie.mkv") });
}

TEST_F(TaskRun, AStepThatCouldNotUseAllOfItsInputKeepsInputsAndIntermediatesOutOfTheTrash)
{
    const QString out = freshFolder(QStringLiteral("out"));
    const QString input = writeFile(out + QStringLiteral("/input.bin"), "in");
    RecordingList list;
    auto task = newTask(list);
    task->inputs = { platform::Item(input) };
    // The later step's keepInputs wins over the earlier trashInputs. The input, the intermediate
    // and the trash sound all stay out.
    addStep(*task, out, { QStringLiteral("joined.zip") })->trashInputs = true;
    addStep(*task, out, { QStringLiteral("unpacked.txt") }, false)->keepInputs = true;
    ASSERT_TRUE(runTask(task));

    EXPECT_EQ(task->result(), engine::Task::Outcome::Completed);
    EXPECT_TRUE(exists(input));
    EXPECT_TRUE(exists(out + QStringLiteral("/joined.zip")));
    EXPECT_EQ(host->trashSounds, 0);
}

TEST_F(TaskRun, ResultsAreRevealedOnlyWhenAskedAndOnlyFromTheOutputFolder)
{
    // First pass: revealing is switched off.
    host->prefs.showFilesAfter = false;
    RecordingList list;
    auto task = newTask(list);
    addStep(*task, folder, { QStringLiteral("a.001") });
    ASSERT_TRUE(runTask(task));
    EXPECT_TRUE(revealed().isEmpty());

    host->prefs.showFilesAfter = true;
    const QString sub = folder + QStringLiteral("/sub");
    QDir().mkpath(sub);
    RecordingList list2;
    auto task2 = newTask(list2);
    addStep(*task2, folder, {});
    // The last step writes into a subfolder of where the first step works. Its file is made, but
    // nothing is revealed.
    addStep(*task2, sub, { QStringLiteral("inner.bin") }); // the last step writes into a subfolder
    ASSERT_TRUE(runTask(task2));
    EXPECT_TRUE(revealed().isEmpty());
    EXPECT_TRUE(exists(sub + QStringLiteral("/inner.bin")));
}

TEST_F(TaskRun, AGluedArchiveOpensWhenThePreferenceSaysSoAndACutNeverOpens)
{
    host->prefs.archives = core::ArchivesPreference::OpenAll;
    for (bool glue : { true, false }) {
        host->revealed.clear();
        host->opened.clear();
        const QString out = freshFolder(QStringLiteral("arch"));
        RecordingList list;
        auto task = newTask(list);
        // A decoded (glued) zip is opened when archives is OpenAll. An encoded (cut) one is
        // revealed instead.
        addStep(*task, out, { QStringLiteral("movie.zip") }, !glue);
        ASSERT_TRUE(runTask(task));
        if (glue) {
            EXPECT_EQ(opened(), QStringList { out + QStringLiteral("/movie.zip") });
            EXPECT_TRUE(revealed().isEmpty());
        } else {
            EXPECT_TRUE(opened().isEmpty());
            EXPECT_EQ(revealed(), QStringList { out + QStringLiteral("/movie.zip") });
        }
    }
}

TEST_F(TaskRun, ACancelDuringTheFirstStepTrashesItsOutputsKeepsTheInputsAndSkipsTheRest)
{
    host->prefs.movePartsToTrash = false; // a cancel trashes its remains whatever the preference says
    const QString input = writeFile(folder + QStringLiteral("/input.bin"), "in");
    RecordingList list;
    auto task = newTask(list);
    task->inputs = { platform::Item(input) };
    // Waits after c1.part, so c2.part is never made, and its trashInputs is never reached because
    // it is set only after a full run.
    FakeStep* first = addStep(*task, folder, { QStringLiteral("c1.part"), QStringLiteral("c2.part") });
    first->waitForCancel = true;
    first->trashInputs = true;
    FakeStep* second = addStep(*task, folder, { QStringLiteral("never") });
    const QStringList trashBefore = trashNames();
    bool finished = false;
    task->onFinished = [&] { finished = true; };
    // Started directly instead of through runTask, because the test must cancel while the task is
    // still running.
    task->run();
    // Cancelling before c1.part exists and the first status is shown could catch the task before
    // the step begins.
    ASSERT_TRUE(spinUntil([&] {
        return exists(folder + QStringLiteral("/c1.part"))
            && list.info.first()->statusText == QLatin1String("working");
    }));
    list.cancelRow(0);
    ASSERT_TRUE(spinUntil([&] { return finished; }));
    // The worker may still be ending after onFinished, so the test waits for it before it checks
    // files and the trash.
    ASSERT_TRUE(waitForWorkers());

    EXPECT_EQ(task->result(), engine::Task::Outcome::Cancelled);
    EXPECT_FALSE(second->ran);
    EXPECT_FALSE(exists(folder + QStringLiteral("/c1.part")));
    EXPECT_FALSE(exists(folder + QStringLiteral("/c2.part")));
    EXPECT_TRUE(exists(input));
    EXPECT_TRUE(trashNames().contains(QStringLiteral("c1.part")));
    // Exactly one new trash entry: c1.part, and not the input.
    EXPECT_EQ(trashNames().size(), trashBefore.size() + 1);
    EXPECT_TRUE(revealed().isEmpty());
    EXPECT_EQ(host->trashSounds, 1);
    EXPECT_TRUE(list.info.isEmpty());
}

TEST_F(TaskRun, AStopBeforeTheFirstStepRunsNoStepAtAll)
{
    RecordingList list;
    auto task = newTask(list);
    FakeStep* step = addStep(*task, folder, { QStringLiteral("x.001") });
    // A cancel before the run skips every step and makes no file.
    task->cancel();
    ASSERT_TRUE(runTask(task));
    EXPECT_EQ(task->result(), engine::Task::Outcome::Cancelled);
    EXPECT_FALSE(step->ran);
    EXPECT_FALSE(exists(folder + QStringLiteral("/x.001")));
    EXPECT_TRUE(list.info.isEmpty());
}

TEST_F(TaskRun, AStepThatStopsByItselfEndsTheTaskAsCancelled)
{
    RecordingList list;
    auto task = newTask(list);
    FakeStep* step = addStep(*task, folder, { QStringLiteral("half.bin") });
    step->stopByItself = true;
    ASSERT_TRUE(runTask(task));
    EXPECT_EQ(task->result(), engine::Task::Outcome::Cancelled);
    // The output made before the self-stop is removed, as with a user's cancel.
    EXPECT_FALSE(exists(folder + QStringLiteral("/half.bin")));
}

TEST_F(TaskRun, AFailureTrashesWhatTheTaskMadeShowsOneErrorAndClosesTheRow)
{
    const QString input = writeFile(folder + QStringLiteral("/input.bin"), "in");
    RecordingList list;
    auto task = newTask(list);
    task->inputs = { platform::Item(input) };
    FakeStep* step = addStep(*task, folder, { QStringLiteral("made.001"), QStringLiteral("made.002") });
    step->failAfterFirst = true;
    ASSERT_TRUE(runTask(task));

    EXPECT_EQ(task->result(), engine::Task::Outcome::Failed);
    EXPECT_FALSE(exists(folder + QStringLiteral("/made.001")));
    EXPECT_TRUE(exists(input));
    ASSERT_EQ(host->errors.size(), 1);
    // One message: the failure text, with path and reason, followed by the trashed text.
    EXPECT_EQ(host->errors.first(),
        QStringLiteral("failed: %1 (disk on fire) trashed").arg(folder + QStringLiteral("/made.001")));
    EXPECT_TRUE(list.info.isEmpty());
    EXPECT_TRUE(revealed().isEmpty());
}

// An exception that no code expected is a fault of the program, which the user can neither mend nor read:
// the task ends as a failed one, and the fault goes to the error report instead of a message of the task.
TEST_F(TaskRun, AnUnexpectedExceptionInAStepGoesToTheFaultReport)
{
    // Both an exception thrown inside a step and one thrown while a step is built from the request
    // rules count as program faults. Each is reported as "|type|message".
    const struct {
        const char* what;
        std::function<void(engine::Task&)> addSteps;
        const char* fault;
    } cases[] = {
        { "a step's own fault",
            [this](engine::Task& task) {
                addStep(task, folder, { QStringLiteral("fault.001"), QStringLiteral("fault.002") })
                    ->faultAfterFirst
                    = true;
            },
            "|std::logic_error|a step's own fault" },
        { "a cut into parts of no size",
            [this](engine::Task& task) {
                task.inputs = { platform::Item(writeFile(folder + QStringLiteral("/whole.bin"), "abc")) };
                // A part size of 0 makes cutStep throw invalid_argument, and the task catches it
                // as a fault.
                task.steps.push_back(engine::requestrules::cutStep(task, 0, platform::Item(folder)));
            },
            "|std::invalid_argument|CutStep: a part must hold at least one byte" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host->errors.clear();
        Reported reported;
        // Reported faults go to this case's collector for as long as the swap exists.
        ReporterSwap swap([&](const core::ProgramFault& f, const QString& m) { reported.add(f, m); });
        RecordingList list;
        auto task = newTask(list);
        c.addSteps(*task);
        ASSERT_TRUE(runTask(task));

        EXPECT_EQ(task->result(), engine::Task::Outcome::Failed);
        EXPECT_EQ(reported.faults, QStringList { QLatin1String(c.fault) });
        // A fault produces no message of the task: the host's error list must stay empty.
        EXPECT_TRUE(host->errors.isEmpty()) << host->errors.join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(exists(folder + QStringLiteral("/fault.001"))) << "what it made went to the trash";
        EXPECT_TRUE(list.info.isEmpty());
        EXPECT_TRUE(revealed().isEmpty());
    }
}

TEST_F(TaskRun, TheErrorIsSeenWhileTheRowIsUpAndTheResultsAreRevealedOnceItHasGone)
{
    // What the list shows whenever the host is told something.
    struct WatchingHost : RecordingHost {
        RecordingList* list = nullptr;
        QStringList seen;
        void showError(const QString& explanation) override
        {
            RecordingHost::showError(explanation);
            seen << QStringLiteral("error, rows %1").arg(list->info.size());
        }
        void reveal(const platform::ItemList& items) override
        {
            RecordingHost::reveal(items);
            seen << QStringLiteral("reveal, rows %1").arg(list->info.size());
        }
    };
    for (const bool fail : { true, false }) {
        SCOPED_TRACE(fail);
        RecordingList list;
        auto watching = std::make_shared<WatchingHost>();
        watching->prefs = engine::TaskPreferences {};
        watching->list = &list;
        auto task = newTask(list);
        task->taskHost = watching;
        // A different name on each pass, since both passes write into the same folder and
        // exclusive creation would fail on a name left by the first pass.
        addStep(*task, folder, { QStringLiteral("order%1.001").arg(fail) })->failAfterFirst = fail;
        ASSERT_TRUE(runTask(task));
        // A failure is shown while its row is still listed. Results are revealed only after the
        // row has gone.
        EXPECT_EQ(watching->seen,
            QStringList { fail ? QStringLiteral("error, rows 1") : QStringLiteral("reveal, rows 0") });
    }
}

TEST_F(TaskRun, WhatCannotBeTrashedIsNamedWithItsReasonInTheOneError)
{
    LanguageGuard texts { { QStringLiteral("AppErrorTaskFailed"), QStringLiteral("AppErrorTrashFailed"),
                              QStringLiteral("AppErrorMessage"), QStringLiteral("AppReasonNotFolder") },
        { QStringLiteral("failed: <!%PLACEHOLDER#1%!> (<!%PLACEHOLDER#2%!>)"),
            QStringLiteral("left: <!%PLACEHOLDER#1%!>"), QStringLiteral("error"),
            QStringLiteral("no folder") } };
    // No trash can be made: a file stands where the data folder should be.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    const QString blocker = writeFile(folder + QStringLiteral("/not-a-folder"), "");
    // A regular file stands where the data folder would be, so no trash can be made under it.
    qputenv("XDG_DATA_HOME", QFile::encodeName(blocker + QStringLiteral("/share")));
    RecordingList list;
    auto task = newTask(list);
    addStep(*task, folder, { QStringLiteral("made.001"), QStringLiteral("made.002") })->failAfterFirst = true;
    const bool ran = runTask(task);
    // Restored before the ASSERT, which could otherwise return early and leave the broken path for
    // later tests.
    qputenv("XDG_DATA_HOME", dataHome);
    ASSERT_TRUE(ran);

    const QString made = folder + QStringLiteral("/made.001");
    EXPECT_TRUE(exists(made));
    ASSERT_EQ(host->errors.size(), 1);
    // The one error holds the failure, a blank line, then each file left in place with the reason
    // the trash could not be made.
    EXPECT_EQ(host->errors.first().toStdString(),
        QStringLiteral("failed: %1 (disk on fire)\n\nleft: %1 (%2/share: no folder)")
            .arg(made, blocker)
            .toStdString());
}

// With no steps, the task ends Completed without revealing, opening, trashing or touching its
// input.
TEST_F(TaskRun, ATaskWithoutStepsEndsLikeACompleteOneThatMadeNothing)
{
    RecordingList list;
    auto task = newTask(list);
    task->inputs = { platform::Item(writeFile(folder + QStringLiteral("/a.zip"), "zip")) };
    ASSERT_TRUE(runTask(task));
    EXPECT_EQ(task->result(), engine::Task::Outcome::Completed);
    EXPECT_TRUE(list.info.isEmpty());
    EXPECT_TRUE(host->revealed.isEmpty());
    EXPECT_TRUE(host->opened.isEmpty());
    EXPECT_EQ(host->trashSounds, 0);
    EXPECT_TRUE(exists(folder + QStringLiteral("/a.zip")));
}

TEST_F(TaskRun, SeveralTasksRunSideBySide)
{
    RecordingList list;
    std::vector<std::shared_ptr<engine::Task>> tasks;
    std::vector<bool> finished(4, false);
    for (int i = 0; i < 4; ++i) {
        auto task = newTask(list, QStringLiteral("t%1").arg(i));
        FakeStep* step = addStep(*task, folder, { QStringLiteral("side%1.bin").arg(i) });
        // 2000 chunks make each file 8000 bytes and keep the four tasks running long enough to
        // overlap.
        step->chunks = 2000;
        task->onFinished = [&finished, i] { finished[i] = true; };
        tasks.push_back(task);
    }
    // The status line counts the tasks already in the list, before any of them runs.
    EXPECT_EQ(list.statusLine, QStringLiteral("4 operations"));
    for (auto& t : tasks)
        t->run();
    ASSERT_TRUE(
        spinUntil([&] { return std::all_of(finished.begin(), finished.end(), [](bool b) { return b; }); }));
    ASSERT_TRUE(waitForWorkers());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(tasks[i]->result(), engine::Task::Outcome::Completed);
        EXPECT_EQ(QFileInfo(folder + QStringLiteral("/side%1.bin").arg(i)).size(), 8000);
    }
    EXPECT_TRUE(list.info.isEmpty());
    // No task is left registered as running once all four have finished.
    EXPECT_TRUE(engine::Task::runningTasks().empty());
}
