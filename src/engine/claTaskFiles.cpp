#include "engine/claTaskFiles.h"
#include "core/ByteText.h"
#include "core/Multilingual.h"
#include "core/NameDisplay.h"
#include <QRandomGenerator>
#include <climits>
#include <mutex>

namespace taskfiles {

namespace {

std::mutex g_faultMutex;
WriteFault g_fault;
qint64 g_faultLeft = 0; // bytes the failing disk still takes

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

} // namespace

namespace detail {

std::atomic<bool> g_faultArmed { false };

qint64 faultAllows(qint64 n, int* error)
{
    std::lock_guard lock(g_faultMutex);
    if (g_fault.error == 0 || g_fault.atFinish) return n;
    if (g_faultLeft <= 0) {
        *error = g_fault.error;
        return 0;
    }
    return std::min(n, g_faultLeft);
}

void faultWrote(qint64 n)
{
    std::lock_guard lock(g_faultMutex);
    g_faultLeft -= n;
}

int faultAtFinish()
{
    std::lock_guard lock(g_faultMutex);
    return g_fault.atFinish ? g_fault.error : 0;
}

} // namespace detail

void setWriteFaultForTests(const WriteFault& fault)
{
    std::lock_guard lock(g_faultMutex);
    g_fault = fault;
    g_faultLeft = fault.afterBytes;
    detail::g_faultArmed = fault.error != 0;
}

void requireSpace(int folderFd, const Item& folder, qint64 bytes)
{
    const qint64 free = platform::freeSpace(folderFd);
    if (free < 0 || bytes <= free) return;
    throw claTaskError::Told(folder.path(),
        Multilingual::Text("AppErrorNotEnoughSpace", NameDisplay::Name(folder.path()),
            core::formatByteString(bytes), core::formatByteString(free)),
        ENOSPC);
}

bool PendingFile::create(int folderFd, const QString& name, int mode, Wait wait)
{
    discard();
    const QByteArray bytes = QFile::encodeName(name);
    // A NUL would end the name early and make some other file.
    if (bytes.contains('\0')) {
        errno = EINVAL;
        return false;
    }
    m_folderFd = folderFd;
    // Named in the end through /proc, the only way that needs no privilege.
    static const bool procFds = ::access("/proc/self/fd", X_OK) == 0;
    if (wait == Wait::Unnamed && procFds) {
        const int fd = ::openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_t(mode));
        if (fd >= 0) {
            m_fd.reset(fd);
            m_unnamed = true;
            return true;
        }
        // The file system cannot keep a file without a name: a hidden one does instead.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    }
    // Random letters, tried again when taken, as mkstemp does; hidden, so that file managers and the
    // part searches pass it by.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray temporary = temporaryName(bytes);
        const int fd = ::openat(folderFd, temporary.constData(),
            O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
        if (fd >= 0) {
            m_fd.reset(fd);
            m_temporary = temporary;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false; // errno is EEXIST
}

bool PendingFile::finish(bool sync)
{
    // The failing disk of tests fails the sync, or for a file that is not synced the close, in its place.
    const int fault = detail::faultAtFinish();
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
    const QByteArray bytes = QFile::encodeName(name);
    if (bytes.contains('\0')) {
        errno = EINVAL;
        return false;
    }
    if (m_unnamed) {
        // link, unlike rename, never replaces what stands under the name.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd.get());
        if (::linkat(AT_FDCWD, self.constData(), m_folderFd, bytes.constData(), AT_SYMLINK_FOLLOW) != 0)
            return false;
        m_unnamed = false;
        m_fd.close();
        return true;
    }
    if (m_temporary.isEmpty()) {
        errno = ENOENT;
        return false;
    }
    if (const platform::Status renamed
        = platform::renameNoReplaceAt(m_folderFd, m_temporary.constData(), m_folderFd, bytes.constData());
        !renamed) {
        errno = renamed.errnum();
        return false;
    }
    m_temporary.clear();
    return true;
}

void PendingFile::discard()
{
    m_fd.close();
    m_unnamed = false;
    if (m_temporary.isEmpty()) return;
    ::unlinkat(m_folderFd, m_temporary.constData(), 0);
    m_temporary.clear();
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
    QString candidate = name;
    QString tried;
    for (;;) {
        *made = candidate;
        if (maxBytes >= 0 && QFile::encodeName(candidate).size() > maxBytes) {
            errno = ENAMETOOLONG;
            return false;
        }
        if (file.commit(candidate)) return true;
        // Taken: the next free name. The same name twice means the name test and the file system disagree,
        // and trying again would not help.
        if (errno != EEXIST || candidate == tried) return false;
        tried = candidate;
        candidate = core::uniqueFileNameAt(folderFd, folderKey, name, search);
        if (candidate.isEmpty()) {
            errno = detail::noFreeName(search);
            return false;
        }
    }
}

} // namespace taskfiles
