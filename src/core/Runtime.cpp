#include "core/Runtime.h"
#include "core/StringUtils.h"
#include "platform/Files.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace core {

namespace {

std::mutex g_mutex; // guards the two overrides below
platform::Item g_resourcesOverride;
FaultReporter g_reporter;
std::atomic<bool> g_quitting { false };

void writeToStderr(const ProgramFault& fault, const QString& message)
{
    QString text = message;
    if (!text.isEmpty()) text += QStringLiteral(": ");
    text += fault.type;
    if (!fault.message.isEmpty()) text += QStringLiteral(": ") + fault.message;
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Removes the folders prefix + number that belong to this user and whose runs are no longer alive: their
// lock is free. A run that was killed or crashed could not remove its own, and nothing else ever would.
void removeDeadRunFolders(const QString& prefix)
{
    const qsizetype slash = prefix.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return;
    const QString parent = slash == 0 ? QStringLiteral("/") : prefix.left(slash);
    const QString stem = prefix.mid(slash + 1);
    DIR* dir = ::opendir(QFile::encodeName(parent).constData());
    if (!dir) return;
    QStringList found;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        const QStringView number = QStringView(name).mid(stem.size());
        if (name.startsWith(stem) && !number.isEmpty() && stringutils::isAsciiDigits(number))
            found.append(name);
    }
    ::closedir(dir);
    for (const QString& name : found) {
        const QString path = prefix.left(slash + 1) + name;
        const QByteArray bytes = QFile::encodeName(path);
        // Never through a link, and never another user's.
        const int fd = ::open(bytes.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && platform::namesOpenItem(AT_FDCWD, bytes.constData(), fd))
            platform::deleteFolder(platform::Item(path), true);
        ::close(fd);
    }
}

} // namespace

platform::Item createRunFolder(const QString& prefix, int* lock)
{
    *lock = -1;
    removeDeadRunFolders(prefix);
    for (int n = 1; n < 1000000; ++n) {
        const QString candidate = prefix + QString::number(n);
        const QByteArray bytes = QFile::encodeName(candidate);
        struct stat st;
        // A link that points nowhere is taken too.
        if (::lstat(bytes.constData(), &st) == 0) continue;
        const platform::Status made = platform::createFolderExclusive(candidate, 0700);
        if (!made) {
            if (made.errnum() == EEXIST) continue;
            return {};
        }
        const int fd = ::open(bytes.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // Another start that looked in the moment between the creation and the lock took the folder for a
        // dead run's and may have removed it: then the next number. Without locks on this file system the
        // folder is kept unlocked, and a later start leaves it alone only if it cannot lock it either.
        if (::flock(fd, LOCK_EX) == 0 && !platform::namesOpenItem(AT_FDCWD, bytes.constData(), fd)) {
            ::close(fd);
            continue;
        }
        *lock = fd;
        return platform::Item(candidate);
    }
    return {};
}

QString appNameFromExecutable(const QString& fileName)
{
    const QStringView name = stringutils::splitAtFirstDot(fileName).stem;
    QString out;
    out.reserve(name.size());
    bool wordStart = true;
    for (const QChar c : name) {
        if (c == QLatin1Char(' ')) {
            out += c;
            wordStart = true;
            continue;
        }
        out += wordStart ? c.toUpper() : c.toLower();
        wordStart = false;
    }
    return out;
}

QString appName()
{
    static const QString name
        = appNameFromExecutable(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    return name;
}

platform::Item resourcesFolder()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_resourcesOverride.isNull()) return g_resourcesOverride;
    }
    const platform::Item exe = platform::Item::fromUserPath(QCoreApplication::applicationFilePath());
    return exe.parent().parent().child(QStringLiteral("Resources"));
}

void setResourcesFolder(const platform::Item& folder)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_resourcesOverride = folder;
}

platform::Item multilingualFolder()
{
    return resourcesFolder().child(QStringLiteral("Multilingual"));
}

QString baseFolder(const char* variable, const QString& underHome)
{
    const QString env = qEnvironmentVariable(variable);
    if (!env.isEmpty() && QDir::isAbsolutePath(env)) return QDir::cleanPath(env);
    return QDir::homePath() + QLatin1Char('/') + underHome;
}

QString stateFolder()
{
    return baseFolder("XDG_STATE_HOME", QStringLiteral(".local/state"));
}

bool quitting()
{
    return g_quitting.load();
}

bool beginQuit()
{
    return !g_quitting.exchange(true);
}

void reportFault(const ProgramFault& fault, const QString& message)
{
    FaultReporter reporter;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        reporter = g_reporter;
    }
    if (reporter)
        reporter(fault, message);
    else
        writeToStderr(fault, message);
}

FaultReporter setFaultReporter(FaultReporter reporter)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return std::exchange(g_reporter, std::move(reporter));
}

} // namespace core
