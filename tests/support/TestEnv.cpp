#include "TestEnv.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <memory>

namespace testsupport {

// Removed with everything in it when the test binary ends.
static std::unique_ptr<QTemporaryDir> g_root;

void usePrivateEnvironment()
{
    if (g_root) return;
    g_root = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/kavelin-test-XXXXXX"));
    const QString r = g_root->path();
    for (const char* sub : { "home", "config", "data", "runtime", "tmp" })
        QDir(r).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(r + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", QFile::encodeName(r + QStringLiteral("/home")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(r + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(r + QStringLiteral("/data")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(r + QStringLiteral("/runtime")));
    qputenv("TMPDIR", QFile::encodeName(r + QStringLiteral("/tmp")));
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

QString privateRoot() { return g_root ? g_root->path() : QDir::tempPath(); }

QString freshFolder(const QString& hint)
{
    static std::atomic<int> n { 0 };
    const QString p = privateRoot() + QStringLiteral("/work/") + hint + QString::number(++n);
    QDir().mkpath(p);
    return p;
}

QString writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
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
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace testsupport
