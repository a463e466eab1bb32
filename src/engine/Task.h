#pragma once
// One operation of the user: ordered steps run one after another on a worker thread over one set of
// input files, each step's outputs being the next step's input. At the end the task moves intermediate
// files, consumed inputs and the remains of a stopped run to the trash (the remains of a run that failed
// for lack of space are deleted instead), closes its row and reveals or opens its results.
#include "core/Archives.h"
#include "core/WorkerThread.h"
#include "engine/StepObserver.h"
#include "engine/TaskHost.h"
#include "engine/TaskStep.h"
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace engine {

class TaskStatus;

struct TaskEndPlan;

class Task : public core::WorkerThread {
public:
    Task();
    ~Task() override;

    // Filled by the request on the main thread before it runs.
    std::vector<std::unique_ptr<TaskStep>> steps;
    platform::ItemList inputs;
    std::shared_ptr<TaskStatus> info;
    QString pathNameId;
    // What the task asks and tells the program around it; set before it runs and only read afterwards.
    std::shared_ptr<engine::TaskHost> taskHost = std::make_shared<engine::NullTaskHost>();
    // Who watches the steps at their points of progress (worker thread); none in the program.
    std::shared_ptr<engine::StepObserver> observer;

    // Worker thread.
    std::atomic<TaskStep*> currentStep { nullptr };
    platform::ItemList createdFiles;
    qint64 stepsDone = 0;
    platform::ItemList filesToTrash;

    // The preferences the task acts on. Taken from the host on the main thread when the task starts and
    // again before the end actions, so a change made while the task runs applies to its end.
    engine::TaskPreferences preferences() const { return m_settings; } // worker thread
    void readPreferences(); // worker thread; waits for the main thread

    // Worker: hands the running step's status and progress to the row without waiting.
    void refreshInfo();
    // Main thread (the stop button, quit): sets the task's and the running step's stop flags and wakes the
    // worker from any wait, so that a step that waits notices the stop at once.
    void cancel();

    // Main thread, after the run and its end actions (not called while the program quits).
    std::function<void()> onFinished;

    // How the run ended; Running until the end actions are done.
    enum class Outcome { Running, Completed, Cancelled, Failed };
    Outcome result() const { return m_outcome.load(); }

    // Every task that has started and not yet ended (main thread).
    static std::vector<std::shared_ptr<Task>> runningTasks();
    static void cancelAll();

protected:
    void start() override;
    void runThread() override; // on the worker: the steps, then the end actions
    void finishRun() override;
    // Worker thread: the steps are over and whether the task was stopped has been decided; the end
    // actions follow.
    virtual void stepsEnded() { }

private:
    // The output folder: the first step's performFolder (null without steps).
    platform::Item outputFolder() const;

    // Moves one item to the trash; true when it was there and has been moved. A failure is remembered
    // for the error at the end.
    bool moveToTrash(const platform::Item& item);
    // Deletes one item the task made (a folder with what is in it); true when it was there and is gone. A
    // failure is remembered for the error at the end.
    bool deleteItem(const platform::Item& item);

    struct StepsOutcome;
    struct FilesGone;
    // The steps, then the end actions as engine::planTaskEnd decides them.
    void runTask();
    // Runs the steps in turn, each on the outputs of the one before, until one stops or fails.
    StepsOutcome runSteps();
    // Names, trashes or lets go of the outputs that waited without a name, as the plan says; true when one
    // went to the trash. One the trash refused is gone all the same, and remembered for the message.
    bool settleHeldOutputs(const engine::TaskEndPlan& plan);
    // Takes the results out of the files the task made, then deletes and trashes as the plan says.
    FilesGone disposeOfFiles(const engine::TaskEndPlan& plan, const platform::ItemList& results);
    // The one message about the failure and about the files the end actions could not remove.
    void tellProblems(const engine::TaskEndPlan& plan, const StepsOutcome& ended, const FilesGone& gone);
    bool inOutputFolder(const platform::Item& item) const;

    engine::TaskPreferences m_settings;
    std::atomic<Outcome> m_outcome { Outcome::Running };
    QStringList m_untrashable; // items the trash refused, each once
    QStringList m_untrashReasons; // and why, item by item
    QStringList m_undeletable; // items that could not be deleted, each once
    QStringList m_undeletableReasons;
    QStringList m_trashRefusedUnnamed; // files without a name that the trash refused, gone instead
    QStringList m_trashRefusedUnnamedReasons;
    bool m_rowClosed = false;
};

} // namespace engine
