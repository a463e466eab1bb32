#pragma once
// Small helpers the steps share for the files they read and write: descriptors that close themselves,
// new files and folders under free names (by path, or inside a folder held open), reading whole chunks,
// writing everything, and turning a failed system call into a claTaskError.
#include "App.h"
#include "Files.h"
#include "Item.h"
#include "claTaskError.h"
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace taskfiles {

using platform::Item;

// New files and folders get what the user's umask allows, as with any other tool.
constexpr int NewFileMode = 0666;
constexpr int NewFolderMode = 0777;

[[noreturn]] inline void fail(const Item& item, int error)
{
    throw claTaskError(item.path(), claTaskError::SystemReason(error));
}

// Closes the descriptor when it goes out of scope; close() reports the last write error.
class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    // Hands the descriptor over to a new owner.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd)
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }
    // Closes now; false with errno set when the file system reported an error.
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

inline int openForReading(const Item& item)
{
    const int fd = ::open(QFile::encodeName(item.path()).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(item, errno);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

namespace detail {

// Why a free-name search answered nothing: the step was stopped, or every name it tried was taken.
inline int noFreeName(const FreeNameSearch& search)
{
    return search.stop && search.stop->load() ? ECANCELED : EEXIST;
}

} // namespace detail

// Creates a new file named like name in folder, counting up while the name is taken. Returns the open
// file, or -1 with errno set when the file system will not make it (ECANCELED: the search's stop flag
// was set); item is the name last tried.
inline int createFreeFile(
    const QString& name, const Item& folder, Item* item, const FreeNameSearch& search = {})
{
    QString tried;
    for (;;) {
        const QString free = App().GetUniqueFileName(name, folder, search);
        if (free.isEmpty()) {
            *item = folder.child(name);
            errno = detail::noFreeName(search);
            return -1;
        }
        *item = folder.child(free);
        // A NUL would end the path early and make some other file.
        if (item->path().contains(QChar(0))) {
            errno = EINVAL;
            return -1;
        }
        const int fd = platform::createFileExclusive(item->path(), NewFileMode);
        if (fd >= 0) return fd;
        // Taken since the folder was looked at: the next free name. The same name twice means the name
        // test and the file system disagree, and trying again would not help.
        if (errno != EEXIST || free == tried) return -1;
        tried = free;
    }
}

// Creates a new folder named like name in folder, counting up while the name is taken by anything. False
// with errno set when the file system will not make it; item is the name last tried.
inline bool createFreeFolder(
    const QString& name, const Item& folder, Item* item, const FreeNameSearch& search = {})
{
    QString candidate = name;
    for (;;) {
        *item = folder.child(candidate);
        if (item->path().contains(QChar(0))) {
            errno = EINVAL;
            return false;
        }
        if (platform::createFolderExclusive(item->path(), NewFolderMode)) return true;
        if (errno != EEXIST) return false;
        const QString next = App().GetUniqueFolderName(name, folder, search);
        if (next.isEmpty()) {
            errno = detail::noFreeName(search);
            return false;
        }
        if (next == candidate) return false; // errno is still EEXIST
        candidate = next;
    }
}

// The same two inside a folder held open (folderFd, folderKey as for KavelinApp::UniqueFileNameAt):
// created with openat and mkdirat relative to it, never through a link (a link of the name counts as
// taken). made receives the name that was made, or the one last tried. The name as it stands is tried
// first: most names are free, and a failed exclusive creation is the cheapest test.
inline int createFreeFileAt(int folderFd, const QString& folderKey, const QString& name, int mode,
    QString* made, const FreeNameSearch& search = {})
{
    QString candidate = name;
    QString tried;
    for (;;) {
        *made = candidate;
        const QByteArray bytes = QFile::encodeName(candidate);
        if (bytes.contains('\0')) {
            errno = EINVAL;
            return -1;
        }
        const int fd = ::openat(
            folderFd, bytes.constData(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
        if (fd >= 0) return fd;
        if (errno != EEXIST || candidate == tried) return -1;
        tried = candidate;
        candidate = KavelinApp::UniqueFileNameAt(folderFd, folderKey, name, search);
        if (candidate.isEmpty()) {
            errno = detail::noFreeName(search);
            return -1;
        }
    }
}

inline bool createFreeFolderAt(int folderFd, const QString& folderKey, const QString& name, QString* made,
    const FreeNameSearch& search = {})
{
    QString candidate = name;
    QString tried;
    for (;;) {
        *made = candidate;
        const QByteArray bytes = QFile::encodeName(candidate);
        if (bytes.contains('\0')) {
            errno = EINVAL;
            return false;
        }
        if (::mkdirat(folderFd, bytes.constData(), mode_t(NewFolderMode)) == 0) return true;
        if (errno != EEXIST || candidate == tried) return false;
        tried = candidate;
        candidate = KavelinApp::UniqueFolderNameAt(folderFd, folderKey, name, search);
        if (candidate.isEmpty()) {
            errno = detail::noFreeName(search);
            return false;
        }
    }
}

// Reads until n bytes are in or the file ends; answers how many came.
inline qint64 readFull(int fd, const Item& item, char* data, qint64 n)
{
    qint64 done = 0;
    while (done < n) {
        const ssize_t got = ::read(fd, data + done, size_t(n - done));
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(item, errno);
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

inline void closeOrFail(Descriptor& fd, const Item& item)
{
    if (!fd.close()) fail(item, errno);
}

inline void writeAll(int fd, const Item& item, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(item, errno);
        }
        if (n == 0) fail(item, ENOSPC);
        data += n;
        size -= n;
    }
}

} // namespace taskfiles
