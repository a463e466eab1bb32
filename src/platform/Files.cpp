#include "Files.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::mutex g_writableMutex;
std::function<bool(const QString&)> g_writableTest;

bool present(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

void setError(QString* errorText, const QString& text)
{
    if (errorText) *errorText = text;
}

} // namespace

int createFileExclusive(const QString& path, int mode)
{
    // O_EXCL also refuses a dangling link instead of creating its target somewhere else.
    return ::open(QFile::encodeName(path).constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
}

bool createFolderExclusive(const QString& path, int mode)
{
    return ::mkdir(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

bool renameNoReplace(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // Some file systems (older network and FUSE ones) know no such flag; every other error is final.
    if (errno != EINVAL && errno != ENOSYS) return false;

    struct stat st;
    if (::lstat(source.constData(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        // A folder cannot be linked. Claiming the name with mkdir is atomic, and rename may replace only
        // an empty folder, so anything that moves into ours meanwhile makes the rename fail, not vanish.
        if (::mkdir(target.constData(), 0700) != 0) return false;
        if (::rename(source.constData(), target.constData()) == 0) return true;
        const int error = errno;
        ::rmdir(target.constData());
        errno = error;
        return false;
    }
    // link refuses a taken name (a dangling link included) with EEXIST, just like the flag.
    if (::link(source.constData(), target.constData()) != 0) return false;
    if (::unlink(source.constData()) != 0) {
        const int error = errno;
        ::unlink(target.constData());
        errno = error;
        return false;
    }
    return true;
}

bool readWholeFile(const QString& path, QByteArray* bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    *bytes = f.readAll();
    return f.error() == QFileDevice::NoError;
}

bool moveToTrash(const QString& path, QString* errorText)
{
    if (!present(path)) return true;

    // Without the data folder Qt cannot find the home trash, says so on the console, reports success and
    // moves the item into "files" below the current directory.
    QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty()) dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    if (!QDir().mkpath(dataHome)) {
        setError(errorText, QStringLiteral("The folder %1 for the trash cannot be created.").arg(dataHome));
        return false;
    }

    QFile file(path);
    const bool moved = file.moveToTrash(); // on success the file's name is its place in the trash
    const QString inTrash = moved ? file.fileName() : QString();
    if (present(path)) {
        setError(errorText,
            moved ? QStringLiteral("The item is still in place after moving it to the trash.")
                  : file.errorString());
        return false;
    }
    if (!moved || !QDir::isAbsolutePath(inTrash) || !present(inTrash)) {
        // The item left its place but did not arrive in a trash we know of.
        setError(errorText,
            QStringLiteral("The item was moved, but not into the trash (%1).")
                .arg(inTrash.isEmpty() ? file.errorString() : inTrash));
        return false;
    }
    return true;
}

bool isWritable(const QString& path)
{
    std::function<bool(const QString&)> test;
    {
        std::lock_guard lock(g_writableMutex);
        test = g_writableTest;
    }
    if (test) return test(path);
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

void setWritableTest(std::function<bool(const QString&)> test)
{
    std::lock_guard lock(g_writableMutex);
    g_writableTest = std::move(test);
}

} // namespace platform
