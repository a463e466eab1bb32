#pragma once
// Runs engine tasks in tests: an operations list without a window that records what its rows show, a task
// host that answers from a script and records what the tasks tell, and a fixture for tests of whole tasks.
#include "LanguageGuard.h"
#include "TestEnv.h"
#include "core/WorkerThread.h"
#include "engine/Task.h"
#include "engine/TaskHost.h"
#include "engine/TaskStatus.h"
#include <QFileInfo>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace testsupport {

constexpr qint64 MiB = 1024 * 1024;

// A different name each time, so that what lands in the shared trash can be told apart.
inline QString tag()
{
    static int n = 0;
    return QString::number(++n);
}

class RecordingList : public engine::OperationsList {
public:
    QStringList statuses; // each row status as it changed, in order
    QString statusLine; // the last operations-count text
    int refreshes = 0;

    std::unique_ptr<engine::ProgressBarControl> getNewBar() override
    {
        return std::make_unique<engine::PlainProgressBar>();
    }
    void setStatus(const QString& text) override { statusLine = text; }
    void refresh() override
    {
        ++refreshes;
        for (const auto& row : info)
            if (statuses.isEmpty() || statuses.last() != row->statusText) statuses.append(row->statusText);
    }
};

// A list that lets a test act on the main thread whenever a row shows something new.
class HookList : public RecordingList {
public:
    std::function<void()> onRefresh;
    void refresh() override
    {
        RecordingList::refresh();
        if (onRefresh) onRefresh();
    }
};

// The host of a test's tasks: answers the preferences, passwords and missing parts it is given and
// records every question, error, reveal, open and trash sound. Main thread only, as every host.
class RecordingHost : public engine::TaskHost {
public:
    // What a task made for its next step is kept, nothing is revealed.
    engine::TaskPreferences prefs { false, false, core::ArchivesPreference::UnpackZipOpenOthers };
    QList<engine::PasswordAnswer> passwordAnswers; // answered in order; Cancel once none is left
    QStringList partAnswers; // the chosen paths in order; an empty one or none left: nothing chosen
    std::function<void()> onQuestion; // runs while a question is up, before it is answered

    QStringList passwordTitles;
    QStringList passwordMessages;
    QList<engine::MissingPartQuestion> partQuestions;
    QStringList errors;
    QStringList notes; // what tasks that did their work could not tidy up
    QStringList revealed; // the paths of every reveal, in order
    QStringList opened;
    int trashSounds = 0;

    engine::TaskPreferences preferences() override { return prefs; }
    engine::PasswordAnswer askPassword(const engine::PasswordQuestion& question) override
    {
        passwordTitles.append(question.title);
        passwordMessages.append(question.message);
        if (onQuestion) onQuestion();
        if (passwordAnswers.isEmpty()) return { engine::PasswordAnswer::Button::Cancel, {} };
        return passwordAnswers.takeFirst();
    }
    std::optional<platform::Item> askMissingPart(const engine::MissingPartQuestion& question) override
    {
        partQuestions.append(question);
        if (onQuestion) onQuestion();
        const QString chosen = partAnswers.isEmpty() ? QString() : partAnswers.takeFirst();
        if (chosen.isEmpty()) return std::nullopt;
        return platform::Item::fromUserPath(chosen);
    }
    void showError(const QString& explanation) override { errors.append(explanation); }
    void showNote(const QString& explanation) override { notes.append(explanation); }
    void reveal(const platform::ItemList& items) override
    {
        for (const platform::Item& item : items)
            revealed.append(item.path());
    }
    void open(const platform::Item& item) override { opened.append(item.path()); }
    void playTrashSound() override { ++trashSounds; }
};

// The host that newTask gives its tasks: set for as long as a HostScope lives.
inline std::shared_ptr<RecordingHost>& currentHost()
{
    static std::shared_ptr<RecordingHost> host;
    return host;
}

struct HostScope {
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    HostScope() { currentHost() = host; }
    ~HostScope() { currentHost().reset(); }
    HostScope(const HostScope&) = delete;
    HostScope& operator=(const HostScope&) = delete;
};

// Gives the task a row in list (as a request does) and the current recording host, if any; returns the
// task.
inline std::shared_ptr<engine::Task> newTask(
    RecordingList& list, const QString& name = QStringLiteral("task"))
{
    auto task = std::make_shared<engine::Task>();
    if (currentHost()) task->taskHost = currentHost();
    task->info = list.addInfo(name, 0, 0, QStringLiteral("Preparing"), engine::RowIcon::None, task);
    return task;
}

// Starts the task and serves the main thread until its run, end actions and Finish are over.
inline bool runTask(const std::shared_ptr<engine::Task>& task, int ms = 120000)
{
    bool finished = false;
    task->onFinished = [&finished] { finished = true; };
    task->run();
    // Past Finish the worker still hands its last reference to the main thread: wait for that too, so no
    // worker outlives the test.
    const bool done = spinUntil([&] { return finished && core::WorkerThread::runningCount() == 0; }, ms);
    task->onFinished = nullptr;
    return done;
}

// Serves the main thread until every worker has ended.
inline bool waitForWorkers(int ms = 120000)
{
    return spinUntil([] { return core::WorkerThread::runningCount() == 0; }, ms);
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

// Tests of whole tasks: the program's English texts and a recording host whose preferences keep the
// parts.
class TaskTest : public ::testing::Test {
protected:
    void SetUp() override { useEnglishTexts(); }
    void TearDown() override
    {
        // A worker still posts its last hand-off after Finish: let it end before anything shared goes,
        // the process included.
        EXPECT_TRUE(core::WorkerThread::waitForAll(30000));
    }

    // Whether what a task made for its next step goes to the trash.
    void usePreferences(bool movePartsToTrash) { host->prefs.movePartsToTrash = movePartsToTrash; }

    HostScope hostScope;
    const std::shared_ptr<RecordingHost>& host = hostScope.host;
};

} // namespace testsupport
