#include "Files.h"

#include <QDir>
#include <QFile>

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
