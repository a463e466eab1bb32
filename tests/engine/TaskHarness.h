#pragma once
// Runs engine tasks in tests: an operations list without a window that records what its rows show, and a
// fixture for tests of whole tasks.
#include "LanguageGuard.h"
#include "TestEnv.h"
#include "core/App.h"
#include "core/Runtime.h"
#include "core/claPreferences.h"
#include "core/claThread.h"
#include "engine/claFilePerformInfo.h"
#include "engine/claTaskThread.h"
#include <QFileInfo>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace testsupport {

class RecordingList : public claFilePerformList {
public:
    QStringList statuses; // each row status as it changed, in order
    QString statusLine; // the last operations-count text
    int refreshes = 0;

    std::unique_ptr<claProgressBarControl> GetNewBar() override
    {
        return std::make_unique<claPlainProgressBar>();
    }
    void SetStatus(const QString& text) override { statusLine = text; }
    void Refresh() override
    {
        ++refreshes;
        for (const auto& row : Info)
            if (statuses.isEmpty() || statuses.last() != row->Status) statuses.append(row->Status);
    }
};

// A list that lets a test act on the main thread whenever a row shows something new.
class HookList : public RecordingList {
public:
    std::function<void()> onRefresh;
    void Refresh() override
    {
        RecordingList::Refresh();
        if (onRefresh) onRefresh();
    }
};

// Preferences of the test's own: what a task made for its next step goes to the trash as asked, nothing
// is revealed and no sound plays.
inline void usePreferences(bool movePartsToTrash)
{
    auto p = std::make_unique<claPreferences>(
        freshFolder(QStringLiteral("prefs")) + QStringLiteral("/Preferences"));
    p->MovePartsToTrash = movePartsToTrash;
    p->ShowFilesAfter = false;
    p->SoundEffects = false;
    App().Preferences = std::move(p);
}

// The trash sound is loaded once per run, by whichever task trashes first, and the pictures and sounds
// are drawn by the full build only: a resources folder of the test's own holds a sound file, so that tests
// that listen for it hear it whatever ran before them.
inline void provideTrashSound()
{
    const QString res = freshFolder(QStringLiteral("res"));
    writeFile(res + QStringLiteral("/sndDragToTrash.wav"), QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16));
    core::setResourcesFolder(Item(res));
}

// Gives the task a row in list (as a request does) and returns the task.
inline std::shared_ptr<claTaskThread> newTask(
    RecordingList& list, const QString& name = QStringLiteral("task"))
{
    auto task = std::make_shared<claTaskThread>();
    task->Info = list.AddInfo(name, 0, 0, QStringLiteral("Preparing"), {}, {}, task);
    return task;
}

// Starts the task and serves the main thread until its run, end actions and Finish are over.
inline bool runTask(const std::shared_ptr<claTaskThread>& task, int ms = 120000)
{
    bool finished = false;
    task->OnFinished = [&finished] { finished = true; };
    task->Run();
    // Past Finish the worker still hands its last reference to the main thread: wait for that too, so no
    // worker outlives the test.
    const bool done = spinUntil([&] { return finished && claThread::RunningCount() == 0; }, ms);
    task->OnFinished = nullptr;
    return done;
}

// Serves the main thread until every worker has ended.
inline bool waitForWorkers(int ms = 120000)
{
    return spinUntil([] { return claThread::RunningCount() == 0; }, ms);
}

// Where the test's trash keeps what was moved there, and whether an item of that name is there.
inline QString trashFiles()
{
    return privateRoot() + QStringLiteral("/data/Trash/files");
}
inline bool inTrash(const QString& name)
{
    return QFileInfo::exists(trashFiles() + QLatin1Char('/') + name);
}

// Tests of whole tasks: the program's English texts, preferences of the test's own that keep the parts, the
// trash sound, and every dialog answered by a recording fake.
class TaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        useEnglishTexts();
        usePreferences(false);
        provideTrashSound();
    }
    void TearDown() override
    {
        // A worker still posts its last hand-off after Finish: let it end before anything shared goes,
        // the process included.
        EXPECT_TRUE(claThread::WaitForAll(30000));
        App().Preferences.reset();
        core::setResourcesFolder(Item());
    }

    std::unique_ptr<FakeDialogs> dialogs = std::make_unique<FakeDialogs>();
    platform::RecordingDialogs& fake() { return *dialogs->fake; }
};

} // namespace testsupport
