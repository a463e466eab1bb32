#pragma once
// Opening the files a cut or a glue reads: only regular files, and never an open that can hang the worker;
// and telling whether such a file has changed since.
#include "engine/ErrorText.h"
#include "engine/TaskFiles.h"
#include <sys/stat.h>

namespace engine {

namespace taskfiles {

[[noreturn]] inline void failNotRegular(const platform::Item& item)
{
    throw TaskError(item.path(), errorText(platform::makeError(platform::ErrorKind::NotRegularFile)));
}

// Opens item for reading when it is a regular file, a symbolic link to one included; st gets its status at
// that moment. Anything else fails the step: a FIFO blocks the open until some writer comes (and then
// never ends while it stays open), a device like /dev/zero never ends at all, and a folder cannot be read.
// The open does not wait even when the item is swapped for a FIFO after the first look; the status of the
// open file is what decides. The item is reached as name in the folder open at dir (AT_FDCWD: name is
// its path); item names it in messages. seenRegular: the caller has just seen a regular file there, not
// following links, which spares the first look.
inline int openRegularFileAt(
    int dir, const char* name, const platform::Item& item, struct stat* st, bool seenRegular = false)
{
    // A first look spares devices the open (a tape rewinds when opened).
    if (!seenRegular && ::fstatat(dir, name, st, 0) == 0 && !S_ISREG(st->st_mode)) failNotRegular(item);
    Descriptor fd(::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) fail(item, errno);
    if (::fstat(fd.get(), st) != 0) fail(item, errno);
    if (!S_ISREG(st->st_mode)) failNotRegular(item);
    // Reads of a regular file never wait anyway; the flag goes so that it reads like any other file.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) fail(item, errno);
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd.release();
}

// The same file, unchanged since it was looked at: a write, a truncation or a swap shows in one of these.
inline bool sameFileState(const struct stat& was, const struct stat& now)
{
    return now.st_dev == was.st_dev && now.st_ino == was.st_ino && now.st_size == was.st_size
        && now.st_mtim.tv_sec == was.st_mtim.tv_sec && now.st_mtim.tv_nsec == was.st_mtim.tv_nsec;
}

inline int openRegularFile(const platform::Item& item, struct stat* st)
{
    return openRegularFileAt(AT_FDCWD, QFile::encodeName(item.path()).constData(), item, st);
}

} // namespace taskfiles

} // namespace engine
