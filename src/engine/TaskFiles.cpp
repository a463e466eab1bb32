#include "engine/TaskFiles.h"
#include "core/ByteText.h"
#include "core/Multilingual.h"
#include "core/NameDisplay.h"
#include "engine/RunRecords.h"
#include <QRandomGenerator>
#include <charconv>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <linux/magic.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <utility>

namespace engine {

namespace taskfiles {

namespace {

// Marks the names of temporaries, so that whoever finds one left by a run that was killed can tell
// where it came from.
const QByteArray TemporaryMark = QByteArrayLiteral(".kavelin-");
constexpr int RandomLetters = 6;

QByteArray randomLetters()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray out(RandomLetters, '\0');
    for (char& c : out)
        c = letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
    return out;
}

// ".name.kavelin-XXXXXX", the name cut (at a character's start) so that the whole fits in a name of the
// file system even when the final name already fills one.
QByteArray temporaryName(const QByteArray& name)
{
    const qsizetype room = NAME_MAX - 1 - TemporaryMark.size() - RandomLetters;
    qsizetype keep = std::min(name.size(), room);
    while (keep > 0 && keep < name.size() && (quint8(name.at(keep)) & 0xC0) == 0x80)
        --keep;
    return '.' + name.left(keep) + TemporaryMark + randomLetters();
}

// Named in the end through /proc, the only way that needs no privilege.
bool procFds()
{
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

// Whether an unnamed file may still be linked by its descriptor, until the kernel has refused it once.
std::atomic<bool> g_linkDirect { true };

// The descriptors that the files of all batches of DurableBatch hold.
std::atomic<int> g_batchDescriptors { 0 };

// The hidden temporaries this process is writing, by file. Their locks tell other runs that they are alive;
// within the process no lock test is needed, and none is trusted: on some network file systems a process
// never conflicts with its own locks.
std::mutex g_liveMutex;
std::set<std::pair<dev_t, ino_t>> g_live;

std::pair<dev_t, ino_t> fileOf(const struct stat& st)
{
    return { st.st_dev, st.st_ino };
}

bool writtenHere(const struct stat& st)
{
    std::lock_guard lock(g_liveMutex);
    return g_live.count(fileOf(st)) != 0;
}

void setWrittenHere(int fd, bool live)
{
    struct stat st;
    if (::fstat(fd, &st) != 0) return;
    std::lock_guard lock(g_liveMutex);
    if (live)
        g_live.insert(fileOf(st));
    else
        g_live.erase(fileOf(st));
}

// Whether a sync of the whole file system that fd is on writes every file's data and what finds it through
// to the disk and waits for it, as fsync does for one file. FUSE file systems, for one, never pass it on to
// the program that keeps the files; some others leave the disk's own cache unflushed.
bool syncsWholly(int fd)
{
    struct statfs st;
    if (::fstatfs(fd, &st) != 0) return false;
    switch (st.f_type) {
    case EXT4_SUPER_MAGIC: // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

// The descriptors the process has open; DescriptorsGuessed where /proc cannot tell.
constexpr int DescriptorsGuessed = 32;
int openDescriptors()
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return DescriptorsGuessed;
    int count = 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    return count - 1; // the listing's own
}

// How many descriptors the batches of the process may hold, bound at most: half of those the process may
// still open under its soft limit of open files, so that the rest of the program (Qt, the event loop, the
// files and folders other tasks open meanwhile, the run record) keeps as many. One file at least: where the
// limit leaves no more, each batch is passed on as soon as it has a file.
int batchDescriptorRoom(int bound)
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::max(bound, 1);
    const rlim_t open = rlim_t(openDescriptors());
    const rlim_t room = limit.rlim_cur > open ? (limit.rlim_cur - open) / 2 : 0;
    return int(std::clamp<rlim_t>(room, 1, rlim_t(std::max(bound, 1))));
}

// A batch of no more files than this is synced file by file: a sync of the whole file system writes out
// whatever else waits for the disk as well.
constexpr size_t FewFiles = 2;

} // namespace

Disk::~Disk() = default;

ssize_t Disk::write(int fd, const char* data, size_t n)
{
    return ::write(fd, data, n);
}

ssize_t Disk::copyRange(int in, int out, size_t n)
{
    return ::copy_file_range(in, nullptr, out, nullptr, n, 0);
}

void Disk::dropCached(int fd, qint64 begin, qint64 length)
{
    ::posix_fadvise(fd, off_t(begin), off_t(length), POSIX_FADV_DONTNEED);
}

int Disk::completing(int)
{
    return 0;
}

std::shared_ptr<platform::zip::Output> Disk::archiveOutput()
{
    return nullptr;
}

std::shared_ptr<Disk> realDisk()
{
    static const auto disk = std::make_shared<Disk>();
    return disk;
}

void requireSpace(int folderFd, const platform::Item& folder, qint64 bytes)
{
    const qint64 free = platform::freeSpace(folderFd);
    if (free < 0 || bytes <= free) return;
    throw TaskError::told(folder.path(),
        core::multilingual::languageText("AppErrorNotEnoughSpace",
            core::namedisplay::displayName(folder.path()), core::formatByteString(bytes),
            core::formatByteString(free)),
        ENOSPC);
}

PendingFile::PendingFile(const WriteSettings& writing)
    : m_disk(writing.disk)
    , m_hiddenOnly(writing.hiddenTemporaries)
{
}

bool PendingFile::create(int folderFd, const QString& name, int mode)
{
    return create(folderFd, QFile::encodeName(name), mode);
}

bool PendingFile::create(int folderFd, const QByteArray& bytes, int mode)
{
    discard();
    // A NUL would end the name early and make some other file.
    if (bytes.contains('\0')) {
        errno = EINVAL;
        return false;
    }
    m_folderFd = folderFd;
    if (procFds() && !m_hiddenOnly) {
        const int fd = ::openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_t(mode));
        if (fd >= 0) {
            m_fd.reset(fd);
            m_unnamed = true;
            return true;
        }
        // The file system cannot keep a file without a name: a hidden one does instead.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    }
    return createHidden(bytes, mode);
}

bool PendingFile::createHidden(const QByteArray& name, int mode)
{
    // Recorded the moment after it exists, so that a later run removes it should this one be killed; a
    // file of such a name that no run recorded is never removed.
    const QByteArray recorded = recordedFolder(m_folderFd);
    // Random letters, tried again when taken, as mkstemp does; hidden, so that file managers and the
    // part searches pass it by.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray temporary = temporaryName(name);
        Descriptor fd(::openat(m_folderFd, temporary.constData(),
            O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode_t(mode)));
        if (fd.get() < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        m_record = recordTemporary(recorded, temporary, fd.get());
        // Locked for its whole life, so that the next run tells it from the temporary of a run that was
        // killed. Another run that took the lock first, in the moment between the creation and the lock,
        // took the file for dead and may have removed it: then a new one is made. A file system without
        // locks leaves the temporary unlocked, which only makes it live for ever.
        setWrittenHere(fd.get(), true);
        if (::flock(fd.get(), LOCK_EX) == 0
            && !platform::namesOpenItem(m_folderFd, temporary.constData(), fd.get())) {
            setWrittenHere(fd.get(), false);
            settleTemporary(std::exchange(m_record, 0));
            continue;
        }
        m_lock.reset(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
        if (m_lock.get() < 0) {
            const int error = errno;
            setWrittenHere(fd.get(), false);
            ::unlinkat(m_folderFd, temporary.constData(), 0);
            settleTemporary(std::exchange(m_record, 0));
            errno = error;
            return false;
        }
        m_fd.reset(fd.release());
        m_temporary = temporary;
        return true;
    }
    errno = EEXIST;
    return false;
}

bool PendingFile::finish(bool sync)
{
    // A disk that fails the completion fails the sync, or for a file that is not synced the close.
    const int fault = m_disk->completing(m_fd.get());
    int error = fault;
    if (sync && !fault) error = ::fsync(m_fd.get()) == 0 ? 0 : errno;
    if (error != 0) {
        discard();
        errno = error;
        return false;
    }
    // An unnamed file is named through its descriptor; on the file systems that keep such files a close
    // reports nothing that the writes and the sync have not.
    return m_unnamed || m_fd.close();
}

bool PendingFile::commit(const QString& name)
{
    return commit(QFile::encodeName(name));
}

bool PendingFile::commit(const QByteArray& bytes)
{
    return commitAt(m_folderFd, bytes);
}

bool PendingFile::commitAt(int folderFd, const QByteArray& bytes)
{
    if (bytes.contains('\0')) {
        errno = EINVAL;
        return false;
    }
    if (m_unnamed) {
        // link, unlike rename, never replaces what stands under the name. Through the descriptor itself
        // where the kernel lets the file's opener do that (Linux 6.10 on; before, only a process that may
        // read any folder), which spares the walk through /proc: an unpack names tens of thousands of files.
        // Elsewhere it answers ENOENT, and /proc does it.
        const bool direct = g_linkDirect.load(std::memory_order_relaxed);
        if (direct) {
            if (::linkat(m_fd.get(), "", folderFd, bytes.constData(), AT_EMPTY_PATH) == 0) {
                m_unnamed = false;
                m_fd.close();
                return true;
            }
            if (errno != ENOENT) return false;
        }
        static constexpr char Prefix[] = "/proc/self/fd/";
        char self[sizeof Prefix + 16];
        std::memcpy(self, Prefix, sizeof Prefix - 1);
        char* end = std::to_chars(self + sizeof Prefix - 1, self + sizeof self - 1, m_fd.get()).ptr;
        *end = '\0';
        if (::linkat(AT_FDCWD, self, folderFd, bytes.constData(), AT_SYMLINK_FOLLOW) != 0) return false;
        // Refused where /proc is not: the kernel does not let this process link by descriptor.
        if (direct) g_linkDirect = false;
        m_unnamed = false;
        m_fd.close();
        return true;
    }
    if (m_temporary.isEmpty()) {
        errno = ENOENT;
        return false;
    }
    if (const platform::Status renamed
        = platform::renameNoReplaceAt(m_folderFd, m_temporary.constData(), folderFd, bytes.constData());
        !renamed) {
        errno = renamed.errnum();
        return false;
    }
    m_temporary.clear();
    releaseLock();
    return true;
}

void PendingFile::discard()
{
    m_fd.close();
    m_unnamed = false;
    if (!m_temporary.isEmpty()) ::unlinkat(m_folderFd, m_temporary.constData(), 0);
    m_temporary.clear();
    releaseLock();
}

void PendingFile::releaseLock()
{
    settleTemporary(std::exchange(m_record, 0));
    if (m_lock.get() < 0) return;
    setWrittenHere(m_lock.get(), false);
    m_lock.close();
}

int PendingFile::openForReading() const
{
    // Reopened through the descriptor where it can be: that is the file itself, whatever its name.
    const int held = m_fd.get() >= 0 ? m_fd.get() : m_lock.get();
    if (held >= 0 && procFds()) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(held);
        return ::open(self.constData(), O_RDONLY | O_CLOEXEC);
    }
    if (m_temporary.isEmpty()) {
        errno = EBADF;
        return -1;
    }
    return ::openat(m_folderFd, m_temporary.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

DurableBatch::DurableBatch(int folderFd, const WriteSettings& writing)
    : m_disk(writing.disk)
    , m_maxDescriptors(batchDescriptorRoom(writing.batchDescriptors))
    , m_maxBytes(writing.batchBytes)
    , m_fileSystem(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    m_together = m_fileSystem.get() >= 0 && syncsWholly(m_fileSystem.get());
}

DurableBatch::~DurableBatch()
{
    if (m_syncing.valid()) m_syncing.wait();
    release(m_filling);
    release(m_flying);
}

void DurableBatch::add(std::unique_ptr<PendingFile> file, qint64 bytes)
{
    keep(*file, bytes);
    m_filling.owned.push_back(std::move(file));
}

void DurableBatch::keep(PendingFile& file, qint64 bytes)
{
    m_filling.all.push_back(&file);
    m_filling.descriptors += file.descriptors();
    g_batchDescriptors += file.descriptors();
    m_filling.bytes += bytes;
}

bool DurableBatch::isFull() const
{
    return int(m_filling.owned.size()) >= m_limit || m_filling.bytes >= m_maxBytes
        || g_batchDescriptors.load() >= m_maxDescriptors;
}

bool DurableBatch::pass()
{
    if (!wait()) return false;
    if (m_filling.all.empty()) return true;
    m_flying = std::move(m_filling);
    m_filling = {};
    m_limit = std::min(m_limit * 8, m_maxDescriptors);
    // Where no thread can be started the sync runs when it is waited for.
    m_syncing = std::async(std::launch::async | std::launch::deferred, [this] { return sync(m_flying); });
    if (m_passed) return true;
    m_passed = true;
    return wait();
}

bool DurableBatch::wait()
{
    if (!m_syncing.valid()) return true;
    const int error = m_syncing.get();
    if (error != 0) {
        for (PendingFile* file : m_flying.all)
            file->discard();
        release(m_flying);
        errno = error;
        return false;
    }
    for (std::unique_ptr<PendingFile>& file : m_flying.owned)
        m_ready.push_back(std::move(file));
    release(m_flying);
    return true;
}

int DurableBatch::sync(const Files& files)
{
    // A disk that fails the completion fails the batch's sync.
    int error = files.all.empty() ? 0 : m_disk->completing(files.all.front()->fd());
    bool synced = false;
    if (error == 0 && m_together && files.all.size() > FewFiles) {
        if (::syncfs(m_fileSystem.get()) != 0) error = errno;
        // The writing is over by now: asking each file for its own write errors costs no wait. (syncfs tells
        // them too, but only on kernels since 5.8.)
        for (auto file = files.all.begin(); error == 0 && file != files.all.end(); ++file)
            if (::sync_file_range(
                    (*file)->fd(), 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WAIT_AFTER)
                != 0)
                error = errno;
        synced = error == 0;
        if (detail::refusedCall(error)) {
            m_together = false;
            error = 0;
        }
    }
    for (auto file = files.all.begin(); error == 0 && !synced && file != files.all.end(); ++file)
        if (::fsync((*file)->fd()) != 0) error = errno;
    for (auto file = files.all.begin(); error == 0 && file != files.all.end(); ++file)
        if (!(*file)->finish(false)) error = errno;
    return error;
}

void DurableBatch::release(Files& files)
{
    g_batchDescriptors -= files.descriptors;
    files = {};
}

bool HeldFile::name(QString* made)
{
    if (!file.finish(true)) return false;
    return commitFree(file, folder.get(), folderKey, meant.name(), made);
}

platform::Status HeldFile::trash()
{
    // Synced as for a name anywhere: the trash keeps it for the user to take back whole.
    if (!file.finish(true)) return platform::systemError(errno);
    return platform::moveToTrashAs(meant.path(), folder.get(), [this](int filesFolderFd, const char* name) {
        return file.commitAt(filesFolderFd, QByteArray(name)) ? 0 : errno;
    });
}

int openFolder(const platform::Item& folder)
{
    const int fd = ::open(QFile::encodeName(folder.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail(folder, errno);
    removeDeadTemporaries();
    return fd;
}

bool isLiveTemporary(int folderFd, const QString& name)
{
    if (!nameOfTemporary(name)) return false;
    const Descriptor fd(::openat(
        folderFd, QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    // What cannot be opened, or is no regular file, cannot be told dead: it counts as alive.
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || writtenHere(st)) return true;
    // The lock is let go at once: this only looks.
    return ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0;
}

std::optional<QString> nameOfTemporary(const QString& name)
{
    const qsizetype markAt = name.size() - RandomLetters - TemporaryMark.size();
    if (markAt < 2 || !name.startsWith(QLatin1Char('.'))
        || QStringView(name).mid(markAt, TemporaryMark.size()) != QLatin1String(TemporaryMark))
        return std::nullopt;
    return name.mid(1, markAt - 1);
}

bool commitFree(PendingFile& file, int folderFd, const QString& folderKey, const QString& name, QString* made,
    const core::FreeNameSearch& search, qsizetype maxBytes)
{
    return commitFree(file, folderFd, folderKey, name, QFile::encodeName(name), made, search, maxBytes);
}

bool commitFree(PendingFile& file, int folderFd, const QString& folderKey, const QString& name,
    const QByteArray& nameBytes, QString* made, const core::FreeNameSearch& search, qsizetype maxBytes)
{
    QString candidate = name;
    QByteArray bytes = nameBytes;
    QString tried;
    for (;;) {
        *made = candidate;
        if (maxBytes >= 0 && bytes.size() > maxBytes) {
            errno = ENAMETOOLONG;
            return false;
        }
        if (file.commit(bytes)) return true;
        // Taken: the next free name. The same name twice means the name test and the file system disagree,
        // and trying again would not help.
        if (errno != EEXIST || candidate == tried) return false;
        tried = candidate;
        candidate = core::uniqueFileNameAt(folderFd, folderKey, name, search);
        if (candidate.isEmpty()) {
            errno = detail::noFreeName(search);
            return false;
        }
        bytes = QFile::encodeName(candidate);
    }
}

} // namespace taskfiles

} // namespace engine
