#pragma once
// Small helpers the steps share for the files they read and write: descriptors that close themselves,
// new files and folders under free names, reading whole chunks, writing everything, and turning a failed
// system call into a claTaskError.
#include "App.h"
#include "Files.h"
#include "Item.h"
#include "claTaskError.h"
#include <QFile>
#include <cerrno>
#include <fcntl.h>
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

// Creates a new file named like name in folder, counting up while the name is taken. Returns the open
// file, or -1 with errno set when the file system will not make it; item is the name last tried.
inline int createFreeFile(const QString& name, const Item& folder, Item* item)
{
    QString tried;
    for (;;) {
        const QString free = App().GetUniqueFileName(name, folder);
        *item = folder.child(free);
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
inline bool createFreeFolder(const QString& name, const Item& folder, Item* item)
{
    QString candidate = name;
    for (;;) {
        *item = folder.child(candidate);
        if (platform::createFolderExclusive(item->path(), NewFolderMode)) return true;
        if (errno != EEXIST) return false;
        const QString next = App().GetUniqueFolderName(name, folder);
        if (next == candidate) return false; // errno is still EEXIST
        candidate = next;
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
