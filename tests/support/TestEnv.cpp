/*
 * Gives tests a private home and small helpers. usePrivateEnvironment makes one temporary root per
 * test binary and points HOME, the XDG folders and TMPDIR into it. privateRoot and freshFolder
 * build paths under that root, and fall back to the system temp folder when it was never made. The
 * other helpers write and read files, spin the event loop, make repeatable random bytes, and run
 * outside programs. runForked captures the merged output and the exit code.
 */
#include "TestEnv.h"
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

// Removed with everything in it when the test binary ends.
static std::unique_ptr<QTemporaryDir> g_root;

void usePrivateEnvironment()
{
    // A second call keeps the first root, so the variables set earlier still point into it.
    if (g_root) return;
    g_root = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kavelin-test-XXXXXX"));
    const QString r = g_root->path();
    for (const char* sub : { "home", "config", "data", "state", "runtime", "tmp" })
        QDir(r).mkpath(QString::fromLatin1(sub));
    // The XDG runtime directory is expected to be owner-only (0700).
    QFile::setPermissions(r + QStringLiteral("/runtime"),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", QFile::encodeName(r + QStringLiteral("/home")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(r + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(r + QStringLiteral("/data")));
    qputenv("XDG_STATE_HOME", QFile::encodeName(r + QStringLiteral("/state")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(r + QStringLiteral("/runtime")));
    qputenv("TMPDIR", QFile::encodeName(r + QStringLiteral("/tmp")));
    // The maker's services are never reached from a test: whatever asks them reaches a closed port here.
    qputenv("KAVELIN_SERVICE_ORIGIN", "http://127.0.0.1:9");
    // A platform the caller chose is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

QString privateRoot()
{
    return g_root ? g_root->path() : QDir::tempPath();
}

QString freshFolder(const QString& hint)
{
    static std::atomic<int> n { 0 };
    // The counter is shared by all hints and atomic across threads: hint "out" gives
    // ".../work/out1", and a later "in" gives ".../work/in2".
    const QString p = privateRoot() + QStringLiteral("/work/") + hint + QString::number(++n);
    QDir().mkpath(p);
    return p;
}

QString writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // When the file cannot be opened, nothing is written and the path is still returned.
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
    return path;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool spinUntil(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    // Events run in slices of at most 20 ms. done is asked once more after the loop, so a
    // condition met in the last slice still counts.
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

QByteArray randomBytes(qint64 size, quint32 seed)
{
    // Rounds up to whole words: size 10 takes 3 words (12 bytes) and keeps the first 10. The same
    // seed always gives the same bytes.
    std::vector<quint32> words(size_t(size / 4 + 1));
    QRandomGenerator(seed).fillRange(words.data(), qsizetype(words.size()));
    return QByteArray(reinterpret_cast<const char*>(words.data()), size);
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

ToolResult runTool(const QString& program, const QStringList& args, const QString& dir)
{
    QProcess p;
    if (!dir.isEmpty()) p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    ToolResult r;
    // On a failed start or a timeout, the result keeps its defaults. After a crash, only the
    // output is filled in.
    if (!p.waitForStarted(10000) || !p.waitForFinished(300000)) return r;
    r.output = p.readAll();
    if (p.exitStatus() == QProcess::NormalExit) r.code = p.exitCode();
    return r;
}

ToolResult runForked(const QStringList& args, const QString& dir)
{
    // Everything the child needs is built before the fork, so the child only calls
    // async-signal-safe functions.
    std::vector<QByteArray> bytes;
    for (const QString& a : args)
        bytes.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> env;
    // LC_ALL is forced to C.UTF-8, so the tool's messages and encoding do not follow the caller's
    // locale.
    for (char** e = environ; *e; ++e)
        if (!QByteArray(*e).startsWith("LC_ALL=")) env.emplace_back(*e);
    env.emplace_back("LC_ALL=C.UTF-8");
    std::vector<char*> envp;
    for (QByteArray& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const QByteArray directory = QFile::encodeName(dir);

    ToolResult result;
    int out[2];
    // O_CLOEXEC keeps the pipe out of the executed program, except as the stdout and stderr that
    // dup2 gives it.
    if (::pipe2(out, O_CLOEXEC) != 0) return result;
    const pid_t pid = ::fork();
    if (pid < 0) return result;
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        // If chdir or exec fails, the child exits with 127, the shell's code for a command that
        // could not run.
        if (directory.isEmpty() || ::chdir(directory.constData()) == 0)
            ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    char buffer[65536];
    // Reads until end of file, before waiting, so a child with much output never blocks on a full
    // pipe.
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            result.output.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return result;
    // A child killed by a signal reports 128 plus the signal, as shells do: SIGKILL (9) gives 137.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

QString python(const QString& script, const QStringList& args, const QString& dir)
{
    const ToolResult r
        = runForked(QStringList { QStringLiteral("python3"), QStringLiteral("-c"), script } + args, dir);
    if (r.code != 0) {
        // The test is marked failed but goes on, with an empty result.
        ADD_FAILURE() << "python3 failed: " << r.output.toStdString();
        return {};
    }
    return QString::fromUtf8(r.output);
}

QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QStringList pathsOf(const platform::ItemList& items)
{
    QStringList out;
    for (const platform::Item& i : items)
        out.append(i.path());
    return out;
}

} // namespace testsupport
