#include "platform/Files.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

std::mutex g_writableMutex;
std::function<bool(const QString&)> g_writableTest;

// Deletes the folder "name" relative to parentFd. Everything below it is reached through directory
// descriptors opened with O_NOFOLLOW, so a link is removed as a link and a folder swapped for a link
// while we work is never entered.
qint64 deleteFolderAt(int parentFd, const char* name, bool continueOnError)
{
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : errno;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return error;
    }

    // Everything is listed before anything is deleted: deleting while reading the folder could make
    // readdir skip entries.
    std::vector<QByteArray> files;
    std::vector<QByteArray> folders;
    qint64 firstError = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            firstError = errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        struct stat st;
        const bool isFolder
            = ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        (isFolder ? folders : files).emplace_back(entry->d_name);
    }

    auto fail = [&](qint64 error) {
        if (!firstError) firstError = error;
        return !continueOnError;
    };
    bool stop = firstError && !continueOnError;
    for (const QByteArray& file : files) {
        if (stop) break;
        // Something else removing the item first is no failure: it is gone either way.
        if (::unlinkat(fd, file.constData(), 0) != 0 && errno != ENOENT) stop = fail(errno);
    }
    for (const QByteArray& folder : folders) {
        if (stop) break;
        if (const qint64 error = deleteFolderAt(fd, folder.constData(), continueOnError)) stop = fail(error);
    }
    ::closedir(dir);

    if (firstError) return firstError;
    if (::unlinkat(parentFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
    return 0;
}

} // namespace

Result<int> createFileExclusive(const QString& path, int mode)
{
    // O_EXCL also refuses a dangling link instead of creating its target somewhere else.
    const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) return systemError(errno);
    return fd;
}

Status createFolderExclusive(const QString& path, int mode)
{
    if (::mkdir(QFile::encodeName(path).constData(), mode_t(mode)) != 0) return systemError(errno);
    return success();
}

QByteArray pathOfOpenItem(int fd)
{
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[PATH_MAX];
    const ssize_t n = ::readlink(link, path, sizeof path);
    if (n <= 0 || size_t(n) >= sizeof path || path[0] != '/') return {};
    return QByteArray(path, n);
}

bool namesOpenItem(int folderFd, const char* name, int fd)
{
    struct stat named;
    struct stat open;
    return ::fstatat(folderFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0
        && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

Status renameNoReplace(const QString& from, const QString& to)
{
    return renameNoReplaceAt(
        AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData());
}

namespace {

// The rename itself; false with errno set.
bool renameNoReplaceRaw(int fromFolderFd, const char* from, int toFolderFd, const char* to)
{
    if (::renameat2(fromFolderFd, from, toFolderFd, to, RENAME_NOREPLACE) == 0) return true;
    // Some file systems (older network and FUSE ones) know no such flag; every other error is final.
    if (errno != EINVAL && errno != ENOSYS) return false;

    struct stat st;
    if (::fstatat(fromFolderFd, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        // A folder cannot be linked. Claiming the name with mkdir is atomic, and rename may replace only
        // an empty folder, so anything that moves into ours meanwhile makes the rename fail, not vanish.
        if (::mkdirat(toFolderFd, to, 0700) != 0) return false;
        if (::renameat(fromFolderFd, from, toFolderFd, to) == 0) return true;
        const int error = errno;
        ::unlinkat(toFolderFd, to, AT_REMOVEDIR);
        errno = error;
        return false;
    }
    // link refuses a taken name (a dangling link included) with EEXIST, just like the flag.
    if (::linkat(fromFolderFd, from, toFolderFd, to, 0) != 0) return false;
    if (::unlinkat(fromFolderFd, from, 0) != 0) {
        const int error = errno;
        ::unlinkat(toFolderFd, to, 0);
        errno = error;
        return false;
    }
    return true;
}

} // namespace

Status renameNoReplaceAt(int fromFolderFd, const char* from, int toFolderFd, const char* to)
{
    if (!renameNoReplaceRaw(fromFolderFd, from, toFolderFd, to)) return systemError(errno);
    return success();
}

qint64 freeSpace(int folderFd)
{
    struct statvfs st;
    if (::fstatvfs(folderFd, &st) != 0) return -1;
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

Result<QByteArray> readWholeFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return systemError(errno);
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return systemError(error);
        }
        if (n == 0) break;
        bytes.append(buffer, qsizetype(n));
    }
    ::close(fd);
    return bytes;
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

Status deleteFolder(const Item& folder, bool continueOnError)
{
    if (folder.isNull()) return success();
    const QByteArray path = QFile::encodeName(folder.path());
    struct stat st;
    if (::lstat(path.constData(), &st) != 0) return success();
    // A link in the folder's place is not our folder: deleting through it would empty whatever it points
    // to. Neither it nor its target is touched, and there is nothing of ours left to fail on.
    if (!S_ISDIR(st.st_mode)) return success();
    const qint64 error = deleteFolderAt(AT_FDCWD, path.constData(), continueOnError);
    if (error != 0) return systemError(int(error));
    return success();
}

} // namespace platform
