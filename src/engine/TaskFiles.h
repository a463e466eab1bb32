#pragma once
// Small helpers the steps share for the files they read and write: descriptors that close themselves,
// new files written under temporary names and named when whole, new folders under free names (by path, or
// inside a folder held open), reading whole chunks, writing everything, the free space a step needs, and
// turning a failed system call into a TaskError.
#include "core/FreeNames.h"
#include "engine/RunRecords.h"
#include "engine/TaskError.h"
#include "engine/WriteSettings.h"
#include "platform/Files.h"
#include "platform/Item.h"
#include <QFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <future>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace engine {

namespace taskfiles {

using platform::Item;

// New files and folders get what the user's umask allows, as with any other tool.
constexpr int NewFileMode = 0666;
constexpr int NewFolderMode = 0777;

[[noreturn]] inline void fail(const platform::Item& item, int error)
{
    throw TaskError::system(item.path(), error);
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

namespace detail {

// Whether a call failed because the system or the file system refuses it as a whole (no such control
// there, an old kernel, a sandbox's filter), rather than for the file: another way then does its work.
inline bool refusedCall(int error)
{
    return error == ENOSYS || error == EPERM || error == EINVAL || error == EOPNOTSUPP || error == ESPIPE;
}

// Why a free-name search answered nothing: the step was stopped, or every name it tried was taken.
inline int noFreeName(const core::FreeNameSearch& search)
{
    return search.stop && search.stop->load() ? ECANCELED : EEXIST;
}

} // namespace detail

// Creates a new folder named like name inside a folder held open (folderFd, folderKey as for
// core::uniqueFolderNameAt): made with mkdirat relative to it, never through a link (a link of the name
// counts as taken). made receives the name that was made, or the one last tried. The name as it stands is
// tried first: most names are free, and a failed exclusive creation is the cheapest test.
inline bool createFreeFolderAt(int folderFd, const QString& folderKey, const QString& name, QString* made,
    const core::FreeNameSearch& search = {})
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
        candidate = core::uniqueFolderNameAt(folderFd, folderKey, name, search);
        if (candidate.isEmpty()) {
            errno = detail::noFreeName(search);
            return false;
        }
    }
}

// Reads until n bytes are in or the file ends; answers how many came.
inline qint64 readFull(int fd, const platform::Item& item, char* data, qint64 n)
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

// Writes all of data through disk; false with errno set when the file system takes no more.
inline bool writeFully(int fd, const char* data, qint64 size, Disk& disk = *realDisk())
{
    while (size > 0) {
        const ssize_t n = disk.write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// How far the disk may be behind a part or a glued file being written. Writing starts on each range as
// soon as it is written, and the writer waits for the range this far behind its end and, unless the task
// reads the file next, drops it from the page cache: the final sync then has little left to wait for, and a
// glue of many GiB neither fills memory with pages of a file that nobody is about to read nor costs more per
// byte than a small one.
constexpr qint64 WritebackLag = 32 * 1024 * 1024;
// The ranges waited for begin and end on multiples of this, whole pages on every machine, so that each
// page is dropped once it is on the disk, by the write that takes the range it lies in past the lag.
constexpr qint64 WritebackStep = 64 * 1024;

struct ByteRange {
    qint64 begin;
    qint64 end;
};

// The bytes that writing [begin, end) of a file leaves far enough behind to be waited for: the writes of a
// file in order, of any sizes, hand out everything up to WritebackLag before its end once each.
inline ByteRange settledBehind(qint64 begin, qint64 end)
{
    const auto edge
        = [](qint64 at) { return std::max<qint64>(at - WritebackLag, 0) / WritebackStep * WritebackStep; };
    return { edge(begin), edge(end) };
}

// After n bytes were written to a part or a glued file up to its offset: starts writing them to the disk,
// and waits for those that are WritebackLag behind (and drops them from the cache, unless keepCached), or
// fails the step with the error the disk reported for them (a sync would not repeat an error already
// reported here).
inline void followWrite(Disk& disk, int fd, const platform::Item& item, qint64 n, bool keepCached)
{
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end < 0) fail(item, errno);
    // A file system that has no such control lets the sync at the end do all of it.
    const auto check = [&item](int result) {
        if (result != 0 && !detail::refusedCall(errno)) fail(item, errno);
    };
    // Small files, such as the parts of a cut into thousands of tiny ones, are left to the sync that
    // completes them: a call for each would cost more than the writing.
    const qint64 begin = end - n;
    if (begin / WritebackStep != end / WritebackStep)
        check(::sync_file_range(fd, begin, n, SYNC_FILE_RANGE_WRITE));
    const ByteRange behind = settledBehind(begin, end);
    if (behind.end <= behind.begin) return;
    check(::sync_file_range(fd, behind.begin, behind.end - behind.begin,
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER));
    if (!keepCached) disk.dropCached(fd, behind.begin, behind.end - behind.begin);
}

// Writes all of data to a part or a glued file through disk, or fails the step.
inline void writeAll(
    Disk& disk, int fd, const platform::Item& item, const char* data, qint64 size, bool keepCached)
{
    if (!writeFully(fd, data, size, disk)) fail(item, errno);
    followWrite(disk, fd, item, size, keepCached);
}

// copy_file_range of up to n bytes from in to a part or a glued file out (item) at their offsets, through
// disk; what it copied goes to the disk as writeAll's bytes do.
inline ssize_t copyRange(Disk& disk, int in, int out, const platform::Item& item, qint64 n, bool keepCached)
{
    const ssize_t done = disk.copyRange(in, out, size_t(n));
    if (done > 0) followWrite(disk, out, item, done, keepCached);
    return done;
}

// The output folder, held open while a step makes its files in it: they are made and named relative to
// it, so a folder renamed or replaced meanwhile cannot send them anywhere else. The hidden temporaries that
// runs no longer alive recorded go first, wherever they lie (removeDeadTemporaries).
int openFolder(const platform::Item& folder);

// Whether name in folderFd has the form of a hidden temporary of PendingFile and someone holds its lock, as
// its writer does for as long as it lives (or it cannot be told): it then stands for the name it is meant
// to get. Any other file, a dead run's temporary or a file of the user's that merely looks like one, is a
// file like any other under its own name.
bool isLiveTemporary(int folderFd, const QString& name);

// Refuses a step before it writes anything when what it is going to write is more than the disk of its
// output folder has free: it would fail anyway, only later, after the user has waited for it.
void requireSpace(int folderFd, const platform::Item& folder, qint64 bytes);

// A new output file, written as a temporary in its folder and given its final name only when it is whole: a
// run that ends early (killed, crashed, the power gone) leaves at most a temporary, never a short file under
// a name that a glue or an unpack would take for whole. A temporary that is never named is removed: what it
// holds is the beginning of a copy of inputs that are still whole. It waits for its name in no folder at all
// (O_TMPFILE), so that a run that is killed leaves nothing behind; on file systems that cannot do that, and
// when its write settings ask, under a hidden name ".name.kavelin-XXXXXX" that other tasks see, recorded in
// the run's record (RunRecords.h) so that a later run removes it should this one be killed.
class PendingFile {
public:
    PendingFile() = default;
    // Written through writing's disk, and waiting under a hidden name when it says so.
    explicit PendingFile(const WriteSettings& writing);
    ~PendingFile() { discard(); }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Creates the temporary for a file to be called name in the folder held open as folderFd, which must
    // stay open until the file is named or removed. False with errno set.
    bool create(int folderFd, const QString& name, int mode);
    // The same with the name in the file system's encoding, for callers that have it already.
    bool create(int folderFd, const QByteArray& name, int mode);
    int fd() const { return m_fd.get(); }
    // The descriptors it holds while it waits for its name.
    int descriptors() const { return int(m_fd.get() >= 0) + int(m_lock.get() >= 0); }
    // Completes the written file: syncs it to the disk when sync is set, so that a power loss cannot leave
    // it named and empty, and closes it (an unnamed one when it has its name). False with errno set.
    bool finish(bool sync);
    // Gives the finished file the name, when nothing stands there. False with errno set (EEXIST: taken).
    bool commit(const QString& name);
    bool commit(const QByteArray& name);
    // The same in another folder of its file system, held open as folderFd (the trash's, for one).
    bool commitAt(int folderFd, const QByteArray& name);
    // Removes the temporary unless it has been named.
    void discard();
    // A new descriptor that reads the file from its start, while it waits for its name (the archive a cut
    // packs first is cut from there). -1 with errno set.
    int openForReading() const;
    // The disk it is written to.
    Disk& disk() const { return *m_disk; }

private:
    bool createHidden(const QByteArray& name, int mode);
    void releaseLock();

    std::shared_ptr<Disk> m_disk = realDisk();
    bool m_hiddenOnly = false; // every wait under a hidden name
    int m_folderFd = -1;
    Descriptor m_fd;
    bool m_unnamed = false; // waiting in no folder, until it is named
    QByteArray m_temporary; // the hidden name; empty once named or removed
    // Holds the lock that tells other runs that the hidden temporary is alive, from its creation until it
    // is named or removed, also once the file itself has been closed.
    Descriptor m_lock;
    RecordEntry m_record = 0; // the hidden temporary's entry in the run's record
};

// Written files that wait, open and without their final names, to be made durable together before they
// are named: a wait for the disk for each file would make a cut into a thousand small parts wait a
// thousand times. Where a sync of the whole file system writes and waits for every file on it as fsync
// does for one, one syncfs serves a batch of more than a few files, and each file is asked for its own
// write errors; elsewhere, and where syncfs is refused, each file is synced on its own. A batch is synced on
// a thread of its own while the next one is written. The first batch holds one file to name and is synced
// before the writing goes on, so that the first files get their names soon; the batches then grow eightfold
// up to their bounds.
class DurableBatch {
public:
    // The program's bounds (WriteSettings), the descriptors within half of the process's limit of open
    // files. A batch that finds the descriptors of the process taken is passed on as it is, with one file
    // to name at least.
    static constexpr int MaxDescriptors = DefaultBatchDescriptors;
    static constexpr qint64 MaxBytes = DefaultBatchBytes;

    // For files made in the folder held open as folderFd, within writing's bounds and synced through its
    // disk. Made before the first of them is written: write errors of the file system from then on are
    // reported to it.
    explicit DurableBatch(int folderFd, const WriteSettings& writing = {});
    // Waits for the batch being synced; the files not named are removed.
    ~DurableBatch();
    DurableBatch(const DurableBatch&) = delete;
    DurableBatch& operator=(const DurableBatch&) = delete;

    // Takes a written file of bytes bytes into the batch, to be named in its turn once it is synced.
    void add(std::unique_ptr<PendingFile> file, qint64 bytes);
    // Takes a written file into the batch that the caller keeps and names later; it is synced with it.
    void keep(PendingFile& file, qint64 bytes);
    // Whether the batch holds as much as it may: time to pass it on.
    bool isFull() const;
    // Whether no file waits in the batch or is being synced.
    bool isIdle() const { return m_filling.all.empty() && !m_syncing.valid(); }
    // Waits for the batch being synced, then starts the sync of this one. False with errno set when the
    // sync waited for failed: then its files have been removed, the kept ones too. Else the files synced
    // are ready to be named, in the order they came.
    bool pass();
    const std::vector<std::unique_ptr<PendingFile>>& ready() const { return m_ready; }
    // Removes the files that were ready and not named.
    void clearReady() { m_ready.clear(); }

private:
    struct Files {
        std::vector<std::unique_ptr<PendingFile>> owned;
        std::vector<PendingFile*> all; // the kept files too, in the order they came
        int descriptors = 0; // of the process's MaxDescriptors
        qint64 bytes = 0;
    };
    // Syncs and finishes the files; 0, or the error. Runs on the thread of the sync.
    int sync(const Files& files);
    // Waits for the sync in flight and takes its files over into ready; false with errno set (see pass).
    bool wait();
    void release(Files& files);

    std::shared_ptr<Disk> m_disk;
    int m_maxDescriptors;
    qint64 m_maxBytes;
    Descriptor m_fileSystem; // the output folder, opened for reading: syncfs needs more than a path
    std::atomic<bool> m_together { false }; // one syncfs for a batch, rather than an fsync per file
    Files m_filling;
    Files m_flying; // being synced
    std::vector<std::unique_ptr<PendingFile>> m_ready;
    int m_limit = 1; // files to name in the batch being filled
    bool m_passed = false; // whether a batch was passed on before
    std::future<int> m_syncing; // the sync of m_flying; gone before the files
};

// An output that a step leaves without a name for the next step to read (the archive a cut packs first):
// a run killed before the task ends leaves nothing of it. When the task has ended well it is named, or goes
// to the trash without ever having had a name in its folder; otherwise it goes with its descriptor.
class HeldFile {
public:
    HeldFile() = default;
    explicit HeldFile(const WriteSettings& writing)
        : file(writing)
    {
    }

    platform::Item meant; // the name it is to get, and the one messages call it by
    QString folderKey; // the output folder's path, for free-name searches
    Descriptor folder; // the output folder, held open until the file is named or gone
    PendingFile file;

    // Syncs it and gives it the meant name, or the next free one; false with errno set.
    bool name(QString* made);
    // Syncs it and moves it to the trash as the file meant (platform::moveToTrashAs), never giving it that
    // name: what nobody is to keep never stands beside the task's results, not even for a moment that a
    // kill could make last. On a failure it has no name either, and goes when it is let go of.
    platform::Status trash();
};

// The name a temporary of PendingFile is meant to get (cut short when that was long); none for a name of
// any other kind.
std::optional<QString> nameOfTemporary(const QString& name);

// Names the finished file like name in the folder held open (folderFd, folderKey as for
// core::uniqueFileNameAt): the name itself when it is free, else the next free one, tried again when
// another program takes it first. Names of more than maxBytes bytes are not taken (ENAMETOOLONG). made
// receives the name given, or the one last tried; false with errno set (ECANCELED: the search's stop flag
// was set).
bool commitFree(PendingFile& file, int folderFd, const QString& folderKey, const QString& name, QString* made,
    const core::FreeNameSearch& search = {}, qsizetype maxBytes = -1);
// The same with name's bytes in the file system's encoding (QFile::encodeName), for callers that have them.
bool commitFree(PendingFile& file, int folderFd, const QString& folderKey, const QString& name,
    const QByteArray& nameBytes, QString* made, const core::FreeNameSearch& search = {},
    qsizetype maxBytes = -1);

} // namespace taskfiles

} // namespace engine
