#pragma once
// What the bench tools share of the program's start-up and of waiting for their tasks: the tool's own
// arguments, the build tree's resources, the preferences and the system's language, and the end of each
// task even when its onFinished never comes.
#include "ToolOutput.h"
#include "core/Multilingual.h"
#include "core/Preferences.h"
#include "core/Runtime.h"
#include "engine/Task.h"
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
    core::setResourcesFolder(platform::Item(QStringLiteral(KAVELIN_RESOURCES)));
}

// The preferences read from their file and the language the system asks for, as the program's start-up
// sets them (the tools never save the preferences). False when no language could be loaded; the message
// the program would show is printed then.
inline bool loadPreferencesAndLanguage(core::Preferences& preferences)
{
    preferences.load();
    preferences.language = core::multilingual::systemLanguage();
    if (core::multilingual::initialize(core::multilingualFolder(), preferences.language)) return true;
    printLine(stderr, core::multilingual::missingLanguageMessage(core::multilingualFolder()));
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
                if (!watched->task->isRunning()) watched->end(false);
        });
    }
    ~TaskEnds()
    {
        for (const auto& watched : m_watched)
            watched->task->onFinished = nullptr;
    }
    TaskEnds(const TaskEnds&) = delete;
    TaskEnds& operator=(const TaskEnds&) = delete;

    // Starts task; ended is told whether its Finish came.
    void Run(const std::shared_ptr<engine::Task>& task, std::function<void(bool finished)> ended)
    {
        Watched* watched = m_watched.emplace_back(std::make_unique<Watched>(task, std::move(ended))).get();
        task->onFinished = [watched] { watched->end(true); };
        task->run();
        if (!m_look.isActive()) m_look.start(250);
    }

    // No more looks (an end that Finish brings is still told).
    void Stop() { m_look.stop(); }

private:
    struct Watched {
        Watched(std::shared_ptr<engine::Task> t, std::function<void(bool)> e)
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
        std::shared_ptr<engine::Task> task;
        std::function<void(bool)> ended;
        bool done = false;
    };

    std::vector<std::unique_ptr<Watched>> m_watched;
    QTimer m_look;
};
