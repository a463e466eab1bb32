// kavelin-task: builds the task that a cut, glue, pack or unpack request would build and runs it with the
// real engine on its worker thread, without any window. The benchmarks time it against split, cat, zip and
// unzip; the end-to-end tests drive the engine through it.
//
// Everything the program would show goes to the terminal instead: the row's status text to stdout
// whenever it changes, reveals and opens to stdout, messages to stderr. Questions get the answer the
// command line gives; a question nothing on the command line answers is cancelled.
//
// A password never comes on the command line, where every user of the machine can read it: it is read
// from a file (or stdin) and never printed.
#include "TerminalHost.h"
#include "ToolOutput.h"
#include "ToolStart.h"
#include "core/Archives.h"
#include "core/Multilingual.h"
#include "core/Preferences.h"
#include "core/Runtime.h"
#include "engine/RequestRules.h"
#include "engine/Task.h"
#include "engine/TaskStatus.h"
#include "platform/MainQueue.h"
#include "platform/Signals.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

// sysexits' EX_USAGE: a command the driver cannot run as given.
constexpr int ExitUsage = 64;
constexpr int ExitCompleted = 0;
constexpr int ExitFailed = 1;
constexpr int ExitCancelled = 2;

const char* const UsageText
    = "usage:\n"
      "  kavelin-task cut ITEM... --part-size BYTES [--compress] [--password-file F] [--out DIR]\n"
      "  kavelin-task glue PART [--password-file F] [--out DIR]\n"
      "  kavelin-task pack ITEM... [--password-file F] [--out DIR]\n"
      "  kavelin-task unpack ZIP [--password-file F] [--out DIR]\n"
      "The password is the first line of F (\"-\": stdin); an empty one means none.\n";

// What the command line asks for.
struct Request {
    enum class Kind { Cut, Glue, Pack, Unpack };
    Kind kind = Kind::Cut;
    QStringList items;
    qint64 partSize = 0;
    bool compress = false;
    std::optional<QString> passwordFile;
    QString out;
};

struct ParseResult {
    std::optional<Request> request;
    QString error;
};

std::optional<qint64> parsePartSize(const QString& text)
{
    if (text.isEmpty()) return std::nullopt;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < 1) return std::nullopt;
    return value;
}

ParseResult parseArguments(const QStringList& args)
{
    ParseResult result;
    if (args.isEmpty()) {
        result.error = QStringLiteral("no command given");
        return result;
    }
    Request r;
    const QString command = args.first();
    if (command == QLatin1String("cut"))
        r.kind = Request::Kind::Cut;
    else if (command == QLatin1String("glue"))
        r.kind = Request::Kind::Glue;
    else if (command == QLatin1String("pack"))
        r.kind = Request::Kind::Pack;
    else if (command == QLatin1String("unpack"))
        r.kind = Request::Kind::Unpack;
    else {
        result.error = QStringLiteral("unknown command \"%1\"").arg(command);
        return result;
    }

    bool partSizeGiven = false;
    bool optionsEnded = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (optionsEnded || !a.startsWith(QLatin1String("--"))) {
            r.items.append(a);
            continue;
        }
        if (a == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (a == QLatin1String("--password") || a.startsWith(QLatin1String("--password="))) {
            // Refused before its value is even looked at: another user may already have read it.
            result.error = QStringLiteral(
                "--password is not taken (every user can read a command line): use --password-file FILE");
            return result;
        }
        const bool takesValue = a == QLatin1String("--part-size") || a == QLatin1String("--password-file")
            || a == QLatin1String("--out");
        const bool known = takesValue || a == QLatin1String("--compress");
        if (!known) {
            result.error = QStringLiteral("unknown option %1").arg(a);
            return result;
        }
        // A glue may end in an unpacking step, whose password question the file answers.
        const bool allowed = a == QLatin1String("--out") || a == QLatin1String("--password-file")
            || ((a == QLatin1String("--part-size") || a == QLatin1String("--compress"))
                && r.kind == Request::Kind::Cut);
        if (!allowed) {
            result.error = QStringLiteral("%1 does not apply to %2").arg(a, command);
            return result;
        }
        QString value;
        if (takesValue) {
            if (i + 1 >= args.size()) {
                result.error = QStringLiteral("%1 needs a value").arg(a);
                return result;
            }
            value = args.at(++i);
        }
        if (a == QLatin1String("--part-size")) {
            const auto size = parsePartSize(value);
            if (!size) {
                result.error
                    = QStringLiteral("the part size must be a whole number of bytes, at least 1: \"%1\"")
                          .arg(value);
                return result;
            }
            r.partSize = *size;
            partSizeGiven = true;
        } else if (a == QLatin1String("--password-file")) {
            if (value.isEmpty() || r.passwordFile) {
                result.error = value.isEmpty() ? QStringLiteral("--password-file needs a file (\"-\": stdin)")
                                               : QStringLiteral("--password-file given twice");
                return result;
            }
            r.passwordFile = value;
        } else if (a == QLatin1String("--out")) {
            if (value.isEmpty()) {
                result.error = QStringLiteral("--out needs a folder");
                return result;
            }
            r.out = value;
        } else {
            r.compress = true;
        }
    }

    const bool single = r.kind == Request::Kind::Glue || r.kind == Request::Kind::Unpack;
    if (r.items.isEmpty() || (single && r.items.size() != 1)) {
        result.error = single ? QStringLiteral("%1 takes exactly one file").arg(command)
                              : QStringLiteral("%1 needs at least one item").arg(command);
        return result;
    }
    if (r.kind == Request::Kind::Cut && !partSizeGiven) {
        result.error = QStringLiteral("cut needs --part-size");
        return result;
    }
    result.request = r;
    return result;
}

// The password file's first line without its line end; "-" reads stdin. Nothing when it cannot be read
// (the reason is in error). The text is never printed.
std::optional<QString> readPasswordFile(const QString& name, QString* error)
{
    QFile file;
    bool opened = false;
    if (name == QLatin1String("-")) {
        opened = file.open(stdin, QIODevice::ReadOnly);
    } else {
        file.setFileName(name);
        opened = file.open(QIODevice::ReadOnly);
    }
    if (!opened) {
        *error = QStringLiteral("cannot read the password file %1: %2").arg(name, file.errorString());
        return std::nullopt;
    }
    QByteArray line = file.readLine();
    if (line.endsWith('\n')) line.chop(1);
    if (line.endsWith('\r')) line.chop(1);
    return QString::fromUtf8(line);
}

// The operations list without a window: every change of a row's status text becomes one line on stdout.
class TerminalList : public engine::OperationsList {
public:
    std::unique_ptr<engine::ProgressBarControl> getNewBar() override
    {
        return std::make_unique<engine::PlainProgressBar>();
    }

    void refresh() override
    {
        for (const auto& row : info) {
            auto last = m_printed.find(row.get());
            if (last != m_printed.end() && *last == row->statusText) continue;
            m_printed.insert(row.get(), row->statusText);
            printLine(stdout, row->statusText);
        }
    }

private:
    QHash<const engine::TaskStatus*, QString> m_printed;
};

struct Built {
    std::shared_ptr<engine::Task> task;
    QString rowName;
    int refusal = 0; // an exit code when the request cannot run
    QString message;
};

Built refuse(int code, const QString& message)
{
    Built b;
    b.refusal = code;
    b.message = message;
    return b;
}

// A task on input, named as a request names its source and its row.
Built newTask(const platform::ItemList& input, const QString& rowName)
{
    Built b;
    b.task = std::make_shared<engine::Task>();
    b.task->inputs = input;
    b.task->pathNameId = engine::requestrules::pathNameId(input.first());
    b.rowName = rowName;
    return b;
}

Built buildCut(
    const Request& r, const platform::ItemList& items, const platform::Item& out, const QString& password)
{
    const platform::Item& first = items.first();
    // Several items and a folder are always packed first, and so is a file to be compressed or encrypted.
    const bool pack = items.size() > 1 || first.isFolder() || r.compress || !password.isEmpty();
    Built b = newTask(items, engine::requestrules::itemsRowName(items));
    const platform::Item folder = out.isNull() ? first.parent() : out;
    if (pack) b.task->steps.push_back(engine::requestrules::packStep(*b.task, password, folder));
    b.task->steps.push_back(engine::requestrules::cutStep(*b.task, r.partSize, folder));
    return b;
}

Built buildPack(const platform::ItemList& items, const platform::Item& out, const QString& password)
{
    Built b = newTask(items, engine::requestrules::itemsRowName(items));
    const platform::Item folder = out.isNull() ? items.first().parent() : out;
    b.task->steps.push_back(engine::requestrules::packStep(*b.task, password, folder));
    return b;
}

QString programPreferencesFile();

// The preferences the driver acts on: the program's file, read at start and never saved.
core::Preferences& preferences()
{
    static core::Preferences p(programPreferencesFile());
    return p;
}

Built buildUnpack(const platform::Item& archive, const platform::Item& out)
{
    Built b = newTask({ archive }, engine::requestrules::glueRowName(archive));
    const platform::Item folder = out.isNull() ? archive.parent() : out;
    b.task->steps.push_back(engine::requestrules::unpackStep(*b.task, folder));
    return b;
}

Built buildGlue(const platform::Item& part, const platform::Item& out)
{
    Built b = newTask({ part }, engine::requestrules::glueRowName(part));
    const platform::Item partsFolder = part.parent();
    const platform::Item folder = out.isNull() ? partsFolder : out;

    // A "zip" is unpacked within the task only when the archives preference says so; otherwise the
    // joined archive is the result.
    engine::requestrules::appendGlueSteps(
        *b.task, part, partsFolder, folder, core::unpacksZipInTask(preferences().archives));
    // The program would start a task without steps for an archive it leaves alone; here that is a
    // request with nothing to do.
    if (b.task->steps.empty()) {
        if (part.name().endsWith(QLatin1String(".zip")))
            return refuse(
                ExitUsage, part.path() + QStringLiteral(": nothing to glue (archives are left alone)"));
        return refuse(ExitUsage, QStringLiteral("%1 is not a part file").arg(part.path()));
    }
    return b;
}

Built buildTask(const Request& r, const QString& password)
{
    const QString here = QDir::currentPath();
    platform::ItemList items;
    for (const QString& a : r.items)
        items.append(platform::Item::fromUserPath(a, here));
    const platform::Item out = r.out.isEmpty() ? platform::Item() : platform::Item::fromUserPath(r.out, here);

    // A request takes only regular files and folders it can read, as the program's requests do.
    for (const platform::Item& item : items)
        if (const QString refusal = engine::requestrules::refusedItemsText({ item }); !refusal.isEmpty())
            return refuse(ExitFailed, item.path() + QStringLiteral(": ") + refusal);

    switch (r.kind) {
    case Request::Kind::Cut:
        return buildCut(r, items, out, password);
    case Request::Kind::Pack:
        return buildPack(items, out, password);
    case Request::Kind::Unpack:
        if (items.first().isFolder())
            return refuse(ExitUsage, items.first().path() + QStringLiteral(" is a folder"));
        return buildUnpack(items.first(), out);
    case Request::Kind::Glue:
        break;
    }
    if (items.first().isFolder())
        return refuse(ExitUsage, QStringLiteral("%1 is not a part file").arg(items.first().path()));
    return buildGlue(items.first(), out);
}

int exitCodeFor(engine::Task::Outcome outcome)
{
    switch (outcome) {
    case engine::Task::Outcome::Completed:
        return ExitCompleted;
    case engine::Task::Outcome::Cancelled:
        return ExitCancelled;
    case engine::Task::Outcome::Failed:
    case engine::Task::Outcome::Running:
        break;
    }
    return ExitFailed;
}

// The program's own preferences file: the driver's executable name would otherwise give a file of its
// own ("Kavelin-task Preferences") that no user ever edits.
QString programPreferencesFile()
{
    const QString folder = QFileInfo(core::Preferences().preferencesFile()).absolutePath();
    return folder + QLatin1Char('/') + core::appNameFromExecutable(QStringLiteral("kavelin"))
        + QStringLiteral(" Preferences");
}

} // namespace

int main(int argc, char** argv)
{
    // As the program does: a file size limit fails the write (EFBIG) instead of killing the driver.
    std::signal(SIGXFSZ, SIG_IGN);
    const ParseResult parsed = parseArguments(toolArguments(argc, argv));
    if (!parsed.request) {
        printLine(stderr, QStringLiteral("kavelin-task: ") + parsed.error);
        std::fputs(UsageText, stderr);
        return ExitUsage;
    }
    const Request request = *parsed.request;
    QString password;
    if (request.passwordFile) {
        QString error;
        const auto read = readPasswordFile(*request.passwordFile, &error);
        if (!read) {
            printLine(stderr, QStringLiteral("kavelin-task: ") + error);
            return ExitFailed;
        }
        password = *read;
    }

    // No window, no platform plugin, no display: the base needs Qt Core only.
    int qargc = 1;
    char* qargv[] = { argv[0], nullptr };
    QCoreApplication app(qargc, qargv);
    platform::initMainQueue();
    useBuildTreeResources();
    if (!loadPreferencesAndLanguage(preferences())) return ExitFailed;
    auto host = std::make_shared<TerminalHost>(password, core::appName());
    host->settings.movePartsToTrash = preferences().movePartsToTrash;
    host->settings.showFilesAfter = preferences().showFilesAfter;
    host->settings.archives = preferences().archives;
    // An exception the engine's own code did not expect is told like the task's error.
    core::setFaultReporter([host](const core::ProgramFault& fault, const QString& message) {
        QString text = message;
        if (!text.isEmpty()) text += QStringLiteral("\n\n");
        text += fault.type;
        if (!fault.message.isEmpty()) text += QStringLiteral(": ") + fault.message;
        host->showError(text);
    });

    TerminalList list;
    Built built = buildTask(request, password);
    if (built.refusal != 0) {
        printLine(stderr, QStringLiteral("kavelin-task: ") + built.message);
        return built.refusal;
    }
    const std::shared_ptr<engine::Task> task = built.task;
    task->taskHost = host;
    task->info = list.addInfo(built.rowName, 0, 0,
        core::multilingual::getString(QStringLiteral("MainStatusPreparing")), engine::RowIcon::None, task);

    platform::SignalWatcher signalWatcher;
    QObject::connect(
        &signalWatcher, &platform::SignalWatcher::quitRequested, &app, [task](int) { task->cancel(); });

    // A task whose onFinished never came (a fault in its end actions) has failed.
    int exitCode = ExitFailed;
    TaskEnds taskEnds;
    taskEnds.Run(task, [&](bool finished) {
        if (finished) exitCode = exitCodeFor(task->result());
        QCoreApplication::exit(exitCode);
    });
    app.exec();
    taskEnds.Stop();
    // Let the worker hand its last reference back before the application object goes.
    core::WorkerThread::waitForAll(10000);
    core::setFaultReporter({});
    return exitCode;
}
