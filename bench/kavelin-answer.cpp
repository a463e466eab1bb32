// kavelin-answer: how late the main thread answers while several tasks run, each with its row in the
// main window's list. It starts like the program (the application object, the user interface, the main
// window shown), builds the tasks the requests would build, starts them all at once and, until the last
// one has ended, keeps asking the main thread for an answer in three ways:
//
// - a timer due every 5 ms: how late it fires;
// - a worker that posts a call to the main thread every 10 ms, as a task's hand-offs do: how long until
//   the worker hears back;
// - a pointer move over a stop button, posted every 20 ms as the window system would deliver it: how
//   long until the list has painted its answer (the pressed stop picture).
//
// It prints max, 99th percentile and median of each and of all together, also for the time when every
// task was running, and the tasks' wall times. A benchmark, not a test: it asserts nothing.
#include "TerminalDialogs.h"
#include "ToolOutput.h"
#include "ToolStart.h"
#include "app/App.h"
#include "core/Archives.h"
#include "core/Preferences.h"
#include "desktop/Desktop.h"
#include "desktop/Dialogs.h"
#include "engine/RequestRules.h"
#include "engine/Task.h"
#include "operations/Operations.h"
#include "platform/MainQueue.h"
#include "ui/AppSetup.h"
#include "ui/MainWindow.h"
#include "ui/OperationsListWidget.h"
#include <QDir>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int ExitCompleted = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 64;

constexpr int TimerInterval = 5; // ms
constexpr int PostInterval = 10; // ms
constexpr int InputInterval = 20; // ms

const char* const UsageText
    = "usage: kavelin-answer [--out DIR] [--timeout SECONDS] TASK...\n"
      "  TASK: --cut FILE PART_BYTES | --pack FILE | --glue PART\n"
      "Runs the tasks at once in the main window and prints how late the main thread answered meanwhile.\n";

double msSince(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct TaskRequest {
    enum class Kind { Cut, Pack, Glue };
    Kind kind = Kind::Cut;
    QString file;
    qint64 partSize = 0;
};

struct Arguments {
    QList<TaskRequest> tasks;
    QString out;
    int timeoutSeconds = 1800;
    QString error;
};

Arguments parseArguments(const QStringList& args)
{
    Arguments a;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& option = args.at(i);
        const int values = option == QLatin1String("--cut") ? 2
            : (option == QLatin1String("--pack") || option == QLatin1String("--glue")
                  || option == QLatin1String("--out") || option == QLatin1String("--timeout"))
            ? 1
            : -1;
        if (values < 0) {
            a.error = QStringLiteral("unknown argument %1").arg(option);
            return a;
        }
        if (i + values >= args.size()) {
            a.error = QStringLiteral("%1 needs %2 value(s)").arg(option).arg(values);
            return a;
        }
        const QString value = args.at(i + 1);
        bool ok = true;
        if (option == QLatin1String("--out")) {
            a.out = value;
        } else if (option == QLatin1String("--timeout")) {
            a.timeoutSeconds = value.toInt(&ok);
            ok = ok && a.timeoutSeconds > 0;
        } else {
            TaskRequest t;
            t.file = value;
            if (option == QLatin1String("--cut")) {
                t.kind = TaskRequest::Kind::Cut;
                t.partSize = args.at(i + 2).toLongLong(&ok);
                ok = ok && t.partSize > 0;
            } else {
                t.kind
                    = option == QLatin1String("--pack") ? TaskRequest::Kind::Pack : TaskRequest::Kind::Glue;
            }
            a.tasks.append(t);
        }
        if (!ok) {
            a.error = QStringLiteral("%1: not a positive whole number").arg(option);
            return a;
        }
        i += values;
    }
    if (a.tasks.isEmpty()) a.error = QStringLiteral("no task given");
    return a;
}

// One answer of the main thread: when it was asked, how long it took, and whether every task was running
// then.
struct Sample {
    Clock::time_point asked;
    double ms = 0;
    bool allRunning = false;
};

// A worker that posts a call to the main thread every PostInterval ms and times how long until that
// call has run and told it so. One call is in flight at a time: a busy main thread delays the next one.
class PostProbe {
public:
    explicit PostProbe(const std::atomic<bool>& allRunning)
        : m_allRunning(allRunning)
    {
    }

    ~PostProbe() { Stop(); }

    void Start()
    {
        m_thread = std::thread([this] { Run(); });
    }

    void Stop()
    {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->stop = true;
        }
        m_state->wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    // After Stop.
    const std::vector<Sample>& Samples() const { return m_samples; }

private:
    // Shared with calls still queued on the main thread when the probe has gone.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        bool stop = false;
        quint64 answered = 0;
    };

    void Run()
    {
        const std::shared_ptr<State> state = m_state;
        std::unique_lock lock(state->mutex);
        for (quint64 asked = 1;; ++asked) {
            if (state->wake.wait_for(
                    lock, std::chrono::milliseconds(PostInterval), [&] { return state->stop; }))
                return;
            const bool all = m_allRunning.load();
            const Clock::time_point posted = Clock::now();
            platform::postToMain([state, asked] {
                {
                    std::lock_guard answerLock(state->mutex);
                    state->answered = asked;
                }
                state->wake.notify_all();
            });
            state->wake.wait(lock, [&] { return state->stop || state->answered == asked; });
            if (state->answered != asked) return; // stopped while the call was still queued
            m_samples.push_back({ posted, msSince(posted, Clock::now()), all });
        }
    }

    const std::atomic<bool>& m_allRunning;
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::thread m_thread;
    std::vector<Sample> m_samples;
};

// A pointer move over the stop button of one row, posted to the list every InputInterval ms as the window
// system posts its events; answered when the list has painted afterwards. Main thread.
class InputProbe : public QObject {
public:
    InputProbe(ui::OperationsListWidget& list, const std::atomic<bool>& allRunning)
        : m_list(&list)
        , m_allRunning(allRunning)
    {
        m_list->installEventFilter(this);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
    }

    // The quit at the end closes the main window, which deletes the list.
    ~InputProbe() override
    {
        if (m_list) m_list->removeEventFilter(this);
    }

    void Start() { m_timer.start(InputInterval); }
    void Stop() { m_timer.stop(); }
    const std::vector<Sample>& Samples() const { return m_samples; }
    int Dropped() const { return m_dropped; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (watched == m_list && m_inFlight) {
            if (e->type() == QEvent::MouseMove && !m_handled) {
                m_handled = true;
                m_handledAt = Clock::now();
            } else if (e->type() == QEvent::Paint && m_handled) {
                m_samples.push_back({ m_postedAt, msSince(m_postedAt, Clock::now()), m_all });
                m_inFlight = false;
            }
        }
        return false;
    }

private:
    void Tick()
    {
        if (m_inFlight) {
            // A move that came after its row had gone hits no button and asks for no paint.
            if (m_handled && msSince(m_handledAt, Clock::now()) > 1000) {
                m_inFlight = false;
                ++m_dropped;
            }
            return;
        }
        if (!m_list || m_list->info.isEmpty()) return;
        const qsizetype rows = m_list->info.size();
        const qsizetype row = qsizetype(m_next++ % quint64(rows));
        // The middle of the row's stop button.
        const QPointF at(m_list->width() - 22, qreal(ui::OperationsListWidget::SlotHeight) * qreal(row) + 26);
        m_inFlight = true;
        m_handled = false;
        m_all = m_allRunning.load();
        m_postedAt = Clock::now();
        QCoreApplication::postEvent(m_list,
            new QMouseEvent(
                QEvent::MouseMove, at, m_list->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier));
    }

    QPointer<ui::OperationsListWidget> m_list;
    const std::atomic<bool>& m_allRunning;
    QTimer m_timer;
    std::vector<Sample> m_samples;
    quint64 m_next = 0;
    bool m_inFlight = false;
    bool m_handled = false;
    bool m_all = false;
    int m_dropped = 0;
    Clock::time_point m_postedAt;
    Clock::time_point m_handledAt;
};

// A single-shot timer re-armed at every firing: how late each one fires after it was due.
class TimerProbe : public QObject {
public:
    explicit TimerProbe(const std::atomic<bool>& allRunning)
        : m_allRunning(allRunning)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Fired(); });
    }

    void Start() { Arm(); }
    void Stop() { m_timer.stop(); }
    const std::vector<Sample>& Samples() const { return m_samples; }

private:
    void Arm()
    {
        m_all = m_allRunning.load();
        m_due = Clock::now() + std::chrono::milliseconds(TimerInterval);
        m_timer.start(TimerInterval);
    }

    void Fired()
    {
        m_samples.push_back({ m_due, std::max(0.0, msSince(m_due, Clock::now())), m_all });
        Arm();
    }

    const std::atomic<bool>& m_allRunning;
    QTimer m_timer;
    std::vector<Sample> m_samples;
    Clock::time_point m_due;
    bool m_all = false;
};

struct Figures {
    size_t count = 0;
    double max = 0;
    double p99 = 0;
    double median = 0;
    Clock::time_point worstAsked;
};

// Nearest-rank percentiles, over the samples taken while every task was running or over all of them.
Figures figuresOf(const std::vector<Sample>& samples, bool onlyAllRunning)
{
    std::vector<Sample> chosen;
    for (const Sample& s : samples)
        if (!onlyAllRunning || s.allRunning) chosen.push_back(s);
    Figures f;
    f.count = chosen.size();
    if (chosen.empty()) return f;
    std::sort(chosen.begin(), chosen.end(), [](const Sample& a, const Sample& b) { return a.ms < b.ms; });
    const auto rank = [&](double share) {
        const size_t r = size_t(std::ceil(share * double(chosen.size())));
        return chosen.at(std::clamp<size_t>(r, 1, chosen.size()) - 1).ms;
    };
    f.max = chosen.back().ms;
    f.worstAsked = chosen.back().asked;
    f.p99 = rank(0.99);
    f.median = rank(0.5);
    return f;
}

// One line per probe; the time of the worst answer, counted from the start of the tasks, helps to find
// its cause (a task's start or end, say).
void printFigures(
    const char* name, const std::vector<Sample>& samples, bool onlyAllRunning, Clock::time_point start)
{
    const Figures f = figuresOf(samples, onlyAllRunning);
    std::printf(
        "answer %-24s %7zu samples   max %8.2f ms   p99 %7.2f ms   median %6.2f ms   worst at %.2f s\n", name,
        f.count, f.max, f.p99, f.median, f.count ? msSince(start, f.worstAsked) / 1000 : 0.0);
}

// One task with its row, built as the requests build it.
struct Running {
    std::shared_ptr<engine::Task> task;
    QString label;
    Clock::time_point ended;
    bool finished = false;
};

// The row goes to the main window's list, the operations list of the user interface.
std::shared_ptr<engine::Task> newTask(
    const platform::Item& input, const QString& rowName, engine::RowIcon icon)
{
    return operations::newTask({ input }, engine::requestrules::pathNameId(input), rowName, icon);
}

Running buildTask(const TaskRequest& r, const platform::Item& out)
{
    const platform::Item input = platform::Item::fromUserPath(r.file, QDir::currentPath());
    const platform::Item folder = out.isNull() ? input.parent() : out;
    Running run;
    switch (r.kind) {
    case TaskRequest::Kind::Cut:
        run.label = QStringLiteral("cut");
        run.task = newTask(input, engine::requestrules::itemsRowName({ input }), engine::RowIcon::Cut);
        run.task->steps.push_back(engine::requestrules::cutStep(*run.task, r.partSize, folder));
        break;
    case TaskRequest::Kind::Pack:
        run.label = QStringLiteral("pack");
        run.task = newTask(input, engine::requestrules::itemsRowName({ input }), engine::RowIcon::Compress);
        run.task->steps.push_back(engine::requestrules::packStep(*run.task, QString(), folder));
        break;
    case TaskRequest::Kind::Glue:
        run.label = QStringLiteral("glue");
        run.task = newTask(input, engine::requestrules::glueRowName(input), engine::RowIcon::Glue);
        engine::requestrules::appendGlueSteps(*run.task, input, input.parent(), folder,
            core::unpacksZipInTask(app::kavelinApp().preferences() ? app::kavelinApp().preferences()->archives
                                                                   : core::ArchivesPreference::Keep));
        break;
    }
    return run;
}

// Serves the event loop until the window is on the screen (or a second has passed), and a little longer
// so that its first paint is over: the tasks start in a window that has been open for a while, as the
// user's requests do.
void waitForExposed(QWidget& window)
{
    const Clock::time_point until = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < until && !(window.windowHandle() && window.windowHandle()->isExposed()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const Clock::time_point settled = Clock::now() + std::chrono::milliseconds(200);
    while (Clock::now() < settled)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

int main(int argc, char** argv)
{
    const Arguments arguments = parseArguments(toolArguments(argc, argv));
    if (!arguments.error.isEmpty()) {
        printLine(stderr, QStringLiteral("kavelin-answer: ") + arguments.error);
        std::fputs(UsageText, stderr);
        return ExitUsage;
    }

    // The platform comes from the environment (the bench script runs this under Xvfb); without one and
    // without a display Qt would abort.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qargc = 1;
    char* qargv[] = { argv[0], nullptr };
    app::KavelinApp app(qargc, qargv);
    desktop::setDialogs(std::make_shared<TerminalDialogs>());
    // Nothing is revealed or opened (the preferences say so); should a task try, it only says so.
    desktop::setDesktopRecorder([](const desktop::DesktopCall& call) {
        printLine(stderr, call.kind + QStringLiteral(": ") + call.targets.join(QStringLiteral(", ")));
    });

    // The start-up of the program, less the parts that reach outside (the update and news checks): the
    // user interface, the preferences (defaults, with the results left alone), the language of the build
    // tree, the main window. Opened without documents, so the last task's end does not quit.
    useBuildTreeResources();
    ui::doInstallUserInterface();
    app.onNewDocument();
    app.replacePreferences(std::make_unique<core::Preferences>());
    app.loadPreferences();
    app.preferences()->language = core::multilingual::systemLanguage();
    if (!app.loadLanguage(core::multilingualFolder(), app.preferences()->language)) return ExitFailed;
    app.preferences()->movePartsToTrash = false;
    app.preferences()->showFilesAfter = false;
    ui::mainWindow().showWindow();
    waitForExposed(ui::mainWindow());

    const platform::Item out = arguments.out.isEmpty()
        ? platform::Item()
        : platform::Item::fromUserPath(arguments.out, QDir::currentPath());
    std::vector<Running> runs;
    for (const TaskRequest& r : arguments.tasks) {
        runs.push_back(buildTask(r, out));
        if (runs.back().task->steps.empty()) {
            printLine(stderr, QStringLiteral("kavelin-answer: nothing to do for ") + r.file);
            return ExitUsage;
        }
    }

    std::atomic<bool> allRunning { false };
    TimerProbe timerProbe(allRunning);
    PostProbe postProbe(allRunning);
    InputProbe inputProbe(ui::mainWindow().operationsWidget(), allRunning);

    size_t ended = 0;
    Clock::time_point firstEnded;
    bool done = false;
    const auto finish = [&] {
        if (done) return;
        done = true;
        timerProbe.Stop();
        inputProbe.Stop();
        postProbe.Stop();
        QTimer::singleShot(0, &app, [] { app::kavelinApp().requestQuit(false); });
    };
    const auto taskEnded = [&](Running& run) {
        run.finished = true;
        run.ended = Clock::now();
        if (ended++ == 0) {
            allRunning = false;
            firstEnded = run.ended;
        }
        if (ended == runs.size()) finish();
    };
    bool timedOut = false;
    QTimer::singleShot(std::chrono::seconds(arguments.timeoutSeconds), &app, [&] {
        timedOut = true;
        printLine(stderr, QStringLiteral("kavelin-answer: timed out; stopping the tasks"));
        engine::Task::cancelAll();
    });

    const Clock::time_point started = Clock::now();
    allRunning = true;
    TaskEnds taskEnds;
    for (Running& run : runs)
        taskEnds.Run(run.task, [&taskEnded, &run](bool) { taskEnded(run); });
    timerProbe.Start();
    postProbe.Start();
    inputProbe.Start();

    app.exec();
    taskEnds.Stop();
    postProbe.Stop();
    core::WorkerThread::waitForAll(10000);

    int exitCode = timedOut ? ExitFailed : ExitCompleted;
    std::printf(
        "platform %s, %zu tasks\n", QGuiApplication::platformName().toLocal8Bit().constData(), runs.size());
    Clock::time_point last = started;
    for (const Running& run : runs) {
        const engine::Task::Outcome outcome = run.task->result();
        const char* word = outcome == engine::Task::Outcome::Completed ? "completed"
            : outcome == engine::Task::Outcome::Cancelled              ? "cancelled"
            : outcome == engine::Task::Outcome::Failed                 ? "failed"
                                                                       : "did not end";
        if (outcome != engine::Task::Outcome::Completed) exitCode = ExitFailed;
        const double seconds = run.finished ? msSince(started, run.ended) / 1000 : -1;
        std::printf("task %-4s %-9s %8.2f s  %s\n", run.label.toLocal8Bit().constData(), word, seconds,
            run.task->inputs.isEmpty() ? "" : run.task->inputs.first().name().toLocal8Bit().constData());
        if (run.finished) last = std::max(last, run.ended);
    }
    std::printf("tasks wall %.2f s, all running for %.2f s\n", msSince(started, last) / 1000,
        ended > 0 ? msSince(started, firstEnded) / 1000 : 0.0);

    std::vector<Sample> all;
    const struct {
        const char* name;
        const std::vector<Sample>& samples;
    } probes[] = {
        { "timer", timerProbe.Samples() },
        { "posted", postProbe.Samples() },
        { "input", inputProbe.Samples() },
    };
    for (const auto& probe : probes) {
        printFigures(probe.name, probe.samples, false, started);
        all.insert(all.end(), probe.samples.begin(), probe.samples.end());
    }
    printFigures("all", all, false, started);
    printFigures("all, all tasks running", all, true, started);
    if (inputProbe.Dropped() > 0) std::printf("input moves that hit no button: %d\n", inputProbe.Dropped());
    std::fflush(stdout);

    desktop::setDesktopRecorder({});
    desktop::setDialogs(nullptr);
    return exitCode;
}
