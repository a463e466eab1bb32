#pragma once
// What the bench tools share of the program's start-up and of waiting for their tasks: the tool's own
// arguments, the build tree's resources, the preferences and the system's language, and the end of each
// task even when its Finish never comes.
#include "ToolOutput.h"
#include "core/Multilingual.h"
#include "core/Runtime.h"
#include "core/claPreferences.h"
#include "engine/claTaskThread.h"
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

// The tool's arguments, without the program name. Qt is given the program name alone, so that it takes
// none of them for an option of its own.
inline QStringList toolArguments(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    return args;
}

// The tools live outside the app tree: their resources are the build tree's.
inline void useBuildTreeResources()
{
    core::setResourcesFolder(Item(QStringLiteral(KAVELIN_RESOURCES)));
}

// The preferences read from their file and the language the system asks for, as the program's start-up
// sets them (the tools never save the preferences). False when no language could be loaded; the message
// the program would show is printed then.
inline bool loadPreferencesAndLanguage(claPreferences& preferences)
{
    preferences.Load();
    preferences.Language = Multilingual::SystemLanguage();
    if (Multilingual::Initialize(core::multilingualFolder(), preferences.Language)) return true;
    printLine(stderr, Multilingual::MissingLanguageMessage(core::multilingualFolder()));
    return false;
}

// Runs tasks and tells once, on the main thread, when each has ended: through its Finish, or, when a fault
// in its end actions skipped Finish (the error has been reported by then), when a look every quarter
// second finds it no longer running, so that a tool never waits for ever.
class TaskEnds {
public:
    TaskEnds()
    {
        QObject::connect(&m_look, &QTimer::timeout, [this] {
            for (const auto& watched : m_watched)
                if (!watched->task->IsRunning()) watched->end(false);
        });
    }
    ~TaskEnds()
    {
        for (const auto& watched : m_watched)
            watched->task->OnFinished = nullptr;
    }
    TaskEnds(const TaskEnds&) = delete;
    TaskEnds& operator=(const TaskEnds&) = delete;

    // Starts task; ended is told whether its Finish came.
    void Run(const std::shared_ptr<claTaskThread>& task, std::function<void(bool finished)> ended)
    {
        Watched* watched = m_watched.emplace_back(std::make_unique<Watched>(task, std::move(ended))).get();
        task->OnFinished = [watched] { watched->end(true); };
        task->Run();
        if (!m_look.isActive()) m_look.start(250);
    }

    // No more looks (an end that Finish brings is still told).
    void Stop() { m_look.stop(); }

private:
    struct Watched {
        Watched(std::shared_ptr<claTaskThread> t, std::function<void(bool)> e)
            : task(std::move(t))
            , ended(std::move(e))
        {
        }
        void end(bool finished)
        {
            if (done) return;
            done = true;
            ended(finished);
        }
        std::shared_ptr<claTaskThread> task;
        std::function<void(bool)> ended;
        bool done = false;
    };

    std::vector<std::unique_ptr<Watched>> m_watched;
    QTimer m_look;
};
