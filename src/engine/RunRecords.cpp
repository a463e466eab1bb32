#include "engine/RunRecords.h"
#include "core/Runtime.h"
#include "engine/TaskFiles.h"
#include "platform/Files.h"
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace engine {

namespace taskfiles {

namespace {

// Past this size a record is written again with its live entries alone, so that a process that runs for
// long and makes many temporaries keeps a small record, and a sweep after its death has little to read.
constexpr qint64 CompactBytes = 256 * 1024;

// This process's record.
struct Record {
    std::mutex mutex;
    pid_t owner = 0; // the process the fields below belong to: a forked child keeps a record of its own
    bool unusable = false; // none can be made or written: not tried again
    QByteArray folder; // the folder of records it lies in
    QByteArray name;
    Descriptor file;
    qint64 bytes = 0;
    qint64 liveBytes = 0; // of the entries whose temporaries may still stand
    RecordEntry last = 0;
    std::map<RecordEntry, QByteArray> live;
    struct stat seenFolder { }; // the folder last recorded in
    QByteArray seenPath; // and its path, percent-encoded
};

Record& processRecord()
{
    // Never destroyed: a temporary may still be settled while the process ends.
    static Record* const record = new Record;
    return *record;
}

// A record is named for its process and a random number: "<pid>-<base 36>". Nothing else in the folder
// is read, let alone removed.
bool isRecordName(const char* name)
{
    const char* p = name;
    while (*p >= '0' && *p <= '9')
        ++p;
    if (p == name || *p++ != '-' || !*p) return false;
    for (; *p; ++p)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z'))) return false;
    return true;
}

// An entry is one line: the temporary's device and inode, then its folder's path and its name, both
// percent-encoded (folder already is) so that no byte of a name can break the line.
QByteArray entryLine(const struct stat& st, const QByteArray& folder, const QByteArray& name)
{
    return QByteArray::number(quint64(st.st_dev)) + ' ' + QByteArray::number(quint64(st.st_ino)) + ' '
        + folder + ' ' + name.toPercentEncoding() + '\n';
}

// Appends lines with one write: a line is in the record whole or not at all, unless the disk is full.
bool append(int fd, const QByteArray& lines)
{
    ssize_t n;
    do
        n = ::write(fd, lines.constData(), size_t(lines.size()));
    while (n < 0 && errno == EINTR);
    return n == lines.size();
}

// Opens the folder of records (path), made first with the folders above it that are missing, each for
// this user alone, when make is set. -1 when it cannot be, or when it is not this user's.
int openRecordsFolder(const QByteArray& path, bool make)
{
    Descriptor fd(::open(path.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 && errno == ENOENT && make) {
        for (qsizetype slash = path.indexOf('/', 1);; slash = path.indexOf('/', slash + 1)) {
            const QByteArray folder = slash < 0 ? path : path.left(slash);
            if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) return -1;
            if (slash < 0) break;
        }
        fd.reset(::open(path.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid()) return -1;
    return fd.release();
}

// Makes a new record in the folder of records held open as folderFd, locked for as long as file lives.
bool makeRecordFile(int folderFd, Descriptor* file, QByteArray* name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray candidate = QByteArray::number(::getpid()) + '-'
            + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        Descriptor fd(::openat(folderFd, candidate.constData(),
            O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        // Without the lock no other run could tell this one from a dead one: then no record is kept.
        if (::flock(fd.get(), LOCK_EX) != 0) {
            ::unlinkat(folderFd, candidate.constData(), 0);
            return false;
        }
        // A sweep that looked in the moment between the creation and the lock took the empty record for
        // a dead run's and removed it: then another one.
        if (!platform::namesOpenItem(folderFd, candidate.constData(), fd.get())) continue;
        file->reset(fd.release());
        *name = candidate;
        return true;
    }
    return false;
}

// Makes this process's record when it has none; false when none can be kept. Under the record's mutex.
bool ensureRecord(Record& r)
{
    const pid_t self = ::getpid();
    if (r.owner != self) {
        // The record a forked child finds is its parent's, which keeps it (and its lock) for itself.
        r.file.reset(-1);
        r.owner = self;
        r.unusable = false;
        r.name.clear();
        r.bytes = 0;
        r.liveBytes = 0;
        r.live.clear();
    }
    if (r.unusable) return false;
    if (r.file.get() >= 0) return true;
    r.folder = QFile::encodeName(runRecordsFolder());
    const Descriptor folder(openRecordsFolder(r.folder, true));
    r.unusable = folder.get() < 0 || !makeRecordFile(folder.get(), &r.file, &r.name);
    return !r.unusable;
}

// Writes the record again with its live entries alone. A new record takes the old one's place, so that a
// kill at any moment leaves each live entry in one of them. Under the record's mutex.
void compact(Record& r)
{
    if (r.live.empty()) {
        if (::ftruncate(r.file.get(), 0) == 0) r.bytes = 0;
        return;
    }
    const Descriptor folder(openRecordsFolder(r.folder, false));
    Descriptor file;
    QByteArray name;
    if (folder.get() < 0 || !makeRecordFile(folder.get(), &file, &name)) return;
    QByteArray lines;
    for (const auto& entry : r.live)
        lines += entry.second;
    if (!append(file.get(), lines)) {
        ::unlinkat(folder.get(), name.constData(), 0);
        return;
    }
    ::unlinkat(folder.get(), r.name.constData(), 0);
    r.file.reset(file.release());
    r.name = name;
    r.bytes = lines.size();
}

// At the normal end of the process its record goes, unless it lists a temporary that may still stand.
struct RecordRemover {
    ~RecordRemover()
    {
        Record& r = processRecord();
        std::lock_guard lock(r.mutex);
        if (r.owner != ::getpid() || r.file.get() < 0) return;
        if (r.live.empty()) {
            const Descriptor folder(openRecordsFolder(r.folder, false));
            if (folder.get() >= 0 && platform::namesOpenItem(folder.get(), r.name.constData(), r.file.get()))
                ::unlinkat(folder.get(), r.name.constData(), 0);
        }
        r.file.reset(-1);
        // A temporary made later still (by a static object's destructor) is not recorded.
        r.unusable = true;
    }
} g_recordRemover;

// Whether the record name, found in the folder held open as folderFd and open as fd, is this process's
// own: on some network file systems a process never conflicts with its own locks.
bool isOwnRecord(int folderFd, const QByteArray& name, int fd)
{
    Record& r = processRecord();
    std::lock_guard lock(r.mutex);
    // Under the mutex the process's only record in the folder is its current one: one it left for a new
    // one is gone already.
    return (r.owner == ::getpid() && r.name == name)
        || !platform::namesOpenItem(folderFd, name.constData(), fd);
}

std::optional<QByteArray> readAll(int fd)
{
    QByteArray all;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return all;
        all.append(buffer, n);
    }
}

// The folder of the entries being looked at, held open while they lie in it: a record's entries lie in
// few folders.
struct FolderSeen {
    QByteArray path;
    Descriptor fd;
    int error = 0;
};

// Removes the temporary that a dead run recorded in line when it is still that very file under that name.
// True when nothing of the entry is left to do: the file was removed or is gone, or its name holds
// another item now (the user's, left alone); false while it cannot be reached or someone holds its lock.
bool settleEntry(const QByteArray& line, FolderSeen& folder)
{
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() != 4) return true;
    bool deviceRead = false;
    bool inodeRead = false;
    const dev_t device = dev_t(fields.at(0).toULongLong(&deviceRead));
    const ino_t inode = ino_t(fields.at(1).toULongLong(&inodeRead));
    const QByteArray path = QByteArray::fromPercentEncoding(fields.at(2));
    const QByteArray name = QByteArray::fromPercentEncoding(fields.at(3));
    // Only a name that PendingFile gives, right in that folder: a damaged line names nothing else.
    if (!deviceRead || !inodeRead || !path.startsWith('/') || name.contains('/') || name.contains('\0')
        || !nameOfTemporary(QFile::decodeName(name)))
        return true;
    if (folder.path != path) {
        folder.path = path;
        folder.fd.reset(::open(path.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        folder.error = folder.fd.get() < 0 ? errno : 0;
    }
    // A folder that is gone, or whose place another item took, holds nothing of the run any more; one that
    // cannot be reached now (no permission for the moment, a failing disk) is tried again by a later sweep.
    if (folder.fd.get() < 0)
        return folder.error == ENOENT || folder.error == ENOTDIR || folder.error == ELOOP;
    // Looked at before it is opened: whatever is not the run's file is never even opened.
    struct stat st;
    if (::fstatat(folder.fd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    const auto isTheFile
        = [&](const struct stat& s) { return S_ISREG(s.st_mode) && s.st_dev == device && s.st_ino == inode; };
    if (!isTheFile(st)) return true;
    const Descriptor file(
        ::openat(folder.fd.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return errno == ENOENT || errno == ELOOP;
    if (::fstat(file.get(), &st) != 0) return false;
    if (!isTheFile(st)) return true;
    // Whoever holds the lock its writer held is left alone while they live.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
    // Removed only while the name still holds that very file.
    if (!platform::namesOpenItem(folder.fd.get(), name.constData(), file.get())) return true;
    return ::unlinkat(folder.fd.get(), name.constData(), 0) == 0 || errno == ENOENT;
}

// Sweeps the record name, in the folder of records held open as folderFd, when its run is no longer alive,
// and removes it once nothing of it is left.
void sweepRecord(int folderFd, const QByteArray& name)
{
    const Descriptor fd(::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return;
    // Its run holds the lock while it lives; taken here, it keeps other sweeps off while this one works.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || isOwnRecord(folderFd, name, fd.get())) return;
    const std::optional<QByteArray> lines = readAll(fd.get());
    if (!lines) return;
    FolderSeen folder;
    bool done = true;
    // A last line without its end was cut short by a full disk: its temporary stays.
    for (qsizetype start = 0, end = lines->indexOf('\n'); end >= 0;
         start = end + 1, end = lines->indexOf('\n', start))
        done = settleEntry(lines->mid(start, end - start), folder) && done;
    if (done) ::unlinkat(folderFd, name.constData(), 0);
}

} // namespace

QString runRecordsFolder()
{
    // The same for the program and its tools, whatever their executables are called.
    return core::stateFolder() + QStringLiteral("/Kavelin/runs");
}

QByteArray recordedFolder(int folderFd)
{
    struct stat st;
    if (::fstat(folderFd, &st) != 0) return {};
    Record& r = processRecord();
    {
        std::lock_guard lock(r.mutex);
        if (!ensureRecord(r)) return {};
        // An unpack makes most of its files in the folder of the one before: its path is asked of /proc once.
        if (r.seenFolder.st_dev == st.st_dev && r.seenFolder.st_ino == st.st_ino && !r.seenPath.isEmpty())
            return r.seenPath;
    }
    const QByteArray path = platform::pathOfOpenItem(folderFd).toPercentEncoding("/");
    std::lock_guard lock(r.mutex);
    r.seenFolder = st;
    r.seenPath = path;
    return path;
}

RecordEntry recordTemporary(const QByteArray& folder, const QByteArray& name, int fd)
{
    struct stat st;
    if (folder.isEmpty() || ::fstat(fd, &st) != 0) return 0;
    const QByteArray line = entryLine(st, folder, name);
    Record& r = processRecord();
    std::lock_guard lock(r.mutex);
    if (!ensureRecord(r)) return 0;
    if (!append(r.file.get(), line)) {
        // A line cut short would run into the next one: nothing more is added to this record.
        r.unusable = true;
        return 0;
    }
    r.bytes += line.size();
    r.liveBytes += line.size();
    r.live.emplace(++r.last, line);
    return r.last;
}

void settleTemporary(RecordEntry entry)
{
    if (entry == 0) return;
    Record& r = processRecord();
    std::lock_guard lock(r.mutex);
    if (r.owner != ::getpid()) return;
    const auto found = r.live.find(entry);
    if (found == r.live.end()) return;
    r.liveBytes -= found->second.size();
    r.live.erase(found);
    // Written again only when most of it is settled, so that the cost stays a small share of the entries'.
    if (!r.unusable && r.bytes >= CompactBytes && r.bytes >= 4 * r.liveBytes) compact(r);
}

void removeDeadTemporaries()
{
    // One sweep of the process at a time: a second one would only find the same records.
    static std::mutex sweeping;
    std::lock_guard lock(sweeping);
    const Descriptor folder(openRecordsFolder(QFile::encodeName(runRecordsFolder()), false));
    if (folder.get() < 0) return;
    const int listed = ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    DIR* dir = ::fdopendir(listed);
    if (!dir) {
        ::close(listed);
        return;
    }
    QList<QByteArray> records;
    while (const dirent* entry = ::readdir(dir))
        if (isRecordName(entry->d_name)) records.append(QByteArray(entry->d_name));
    ::closedir(dir);
    for (const QByteArray& name : records)
        sweepRecord(folder.get(), name);
}

} // namespace taskfiles

} // namespace engine
