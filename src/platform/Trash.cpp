// The freedesktop trash, written out here because Qt 6.4's QFile::moveToTrash loops for ever when it cannot
// write the info file (a name near 255 bytes, an unwritable info folder, no free inode) and GIO refuses
// names that leave no room for ".trashinfo". Every loop below has a bound, every failure names the item
// or folder and the system's reason, and no info file is left without its item. It also takes a file that
// has no name yet, as the item it was meant to become, so that a file nobody is to keep never stands under
// that name.
#include "platform/Files.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

namespace {

const QByteArray kInfoSuffix = QByteArrayLiteral(".trashinfo");
// Enough for every same-named item a user keeps in the trash; a trash fuller than this is refused rather
// than searched for ever.
constexpr int kNameAttempts = 10000;

struct Failure {
    QByteArray where;
    int error = 0;
};

bool fail(Failure* f, const QByteArray& where, int error)
{
    f->where = where;
    f->error = error;
    return false;
}

QByteArray parentOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArrayLiteral("/") : path.left(slash);
}

QByteArray join(const QByteArray& folder, const QByteArray& name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// mkdir -p, each folder made here private to the user as the XDG base directories ask.
bool makePath(const QByteArray& path, Failure* f)
{
    struct stat st;
    if (::stat(path.constData(), &st) == 0) return S_ISDIR(st.st_mode) || fail(f, path, ENOTDIR);
    if (errno != ENOENT) return fail(f, path, errno);
    if (path != "/" && !makePath(parentOf(path), f)) return false;
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return fail(f, path, errno);
    if (::stat(path.constData(), &st) != 0) return fail(f, path, errno);
    return S_ISDIR(st.st_mode) || fail(f, path, ENOTDIR);
}

// A folder of the trash, made when missing. In a trash on a shared volume (strict) a link or a folder of
// someone else would let another user see or take what we trash there.
bool trashFolder(const QByteArray& path, bool strict, Failure* f)
{
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return fail(f, path, errno);
    struct stat st;
    if ((strict ? ::lstat(path.constData(), &st) : ::stat(path.constData(), &st)) != 0)
        return fail(f, path, errno);
    if (!S_ISDIR(st.st_mode)) return fail(f, path, ENOTDIR);
    if (strict && st.st_uid != ::getuid()) return fail(f, path, EPERM);
    return true;
}

QByteArray dataHome()
{
    // Relative values are to be ignored, as other freedesktop programs do.
    const QByteArray env = qgetenv("XDG_DATA_HOME");
    if (env.startsWith('/')) return QFile::encodeName(QDir::cleanPath(QFile::decodeName(env)));
    return QFile::encodeName(QDir::homePath()) + "/.local/share";
}

// The highest folder above (and including) folder on the same file system: the volume's $topdir.
QByteArray topDirOf(const QByteArray& folder, dev_t device)
{
    QByteArray dir = folder;
    while (dir != "/") {
        const QByteArray up = parentOf(dir);
        struct stat st;
        if (::stat(up.constData(), &st) != 0 || st.st_dev != device) break;
        dir = up;
    }
    return dir;
}

// The trash of another volume: $topdir/.Trash/$uid when the administrator made $topdir/.Trash (a real
// folder with the sticky bit), else $topdir/.Trash-$uid.
bool volumeTrash(const QByteArray& topDir, QByteArray* trash, Failure* f)
{
    const QByteArray uid = QByteArray::number(qulonglong(::getuid()));
    const QByteArray shared = join(topDir, ".Trash");
    struct stat st;
    if (::lstat(shared.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        Failure ignored;
        if (trashFolder(join(shared, uid), true, &ignored)) {
            *trash = join(shared, uid);
            return true;
        }
    }
    *trash = join(topDir, ".Trash-" + uid);
    return trashFolder(*trash, true, f);
}

// The longest a trash name may be so that it and its info file fit in a name of the file system.
qsizetype nameRoom(const QByteArray& infoFolder)
{
    long max = ::pathconf(infoFolder.constData(), _PC_NAME_MAX);
    if (max <= 0 || max > NAME_MAX) max = NAME_MAX;
    return qsizetype(max) - kInfoSuffix.size();
}

// Cuts name to at most room bytes, at a character boundary, keeping a short last extension so that the
// trashed file still opens with the right program. Only the name in the trash is cut: the info file
// keeps the original path.
QByteArray fitName(const QByteArray& name, qsizetype room)
{
    if (name.size() <= room) return name;
    QByteArray tail;
    const qsizetype dot = name.lastIndexOf('.');
    if (dot > 0 && name.size() - dot <= 16) tail = name.mid(dot);
    qsizetype cut = qMax<qsizetype>(1, room - tail.size());
    while (cut > 0 && (quint8(name.at(cut)) & 0xC0) == 0x80)
        --cut;
    return name.left(cut) + tail;
}

QByteArray trashName(const QByteArray& name, int attempt, qsizetype room)
{
    if (attempt == 0) return fitName(name, room);
    const QByteArray counter = '-' + QByteArray::number(attempt).rightJustified(4, '0');
    return fitName(name, room - counter.size()) + counter;
}

QByteArray deletionDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return QByteArray(text, qsizetype(n));
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

bool present(const QByteArray& path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

// A folder held open for as long as it is in scope.
struct HeldFolder {
    int fd;
    ~HeldFolder()
    {
        if (fd >= 0) ::close(fd);
    }
};

// Writes the info file whole and only then puts the item in beside it (the order the freedesktop trash
// asks for: the info file's exclusive creation is what keeps two trashing programs from taking one name),
// so a trash that is read at any moment never lists an item it does not hold. A run killed between the two
// leaves an info file without its item. The other order would leave an item without its info file, under a
// name that another program may take the info file of and move its own item over.
bool trashInto(const QByteArray& item, const TrashPlacing& place, const QByteArray& trash, bool strict,
    const QByteArray& infoPath, QByteArray* trashed, Failure* f)
{
    const QByteArray files = join(trash, "files");
    const QByteArray info = join(trash, "info");
    if (!trashFolder(files, strict, f) || !trashFolder(info, strict, f)) return false;
    const HeldFolder filesFolder { ::open(
        files.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC | (strict ? O_NOFOLLOW : 0)) };
    if (filesFolder.fd < 0) return fail(f, files, errno);

    const QByteArray content
        = "[Trash Info]\nPath=" + infoPath.toPercentEncoding("/") + "\nDeletionDate=" + deletionDate() + '\n';
    const QByteArray name = item.mid(item.lastIndexOf('/') + 1);
    const qsizetype room = nameRoom(info);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QByteArray candidate = trashName(name, attempt, room);
        const QByteArray target = join(files, candidate);
        // An entry left in files/ without its info file (a crash) keeps its name.
        if (present(target)) continue;
        const QByteArray infoFile = join(info, candidate + kInfoSuffix);
        int fd;
        do
            fd = ::open(infoFile.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fail(f, info, errno);
        }
        // A full disk shows at the write or only at the close; either way no empty info file stays.
        int error = writeAll(fd, content) ? 0 : errno;
        if (::close(fd) != 0 && error == 0) error = errno;
        if (error != 0) {
            ::unlink(infoFile.constData());
            return fail(f, info, error);
        }
        if (error = place(filesFolder.fd, candidate.constData()); error != 0) {
            ::unlink(infoFile.constData());
            if (error == EEXIST) continue; // another program took the name in files/ meanwhile
            return fail(f, item, error);
        }
        *trashed = target;
        return true;
    }
    return fail(f, join(trash, "files"), EEXIST);
}

// The failure as the callers report it: the failing path is named only when it is not the item itself.
Status failed(const Failure& failure, const QByteArray& item)
{
    return systemError(failure.error, failure.where != item ? QFile::decodeName(failure.where) : QString());
}

// Puts the item, in a folder on device, into the trash that takes what lies on that file system; trashed
// receives where it went.
Status trashItem(const QByteArray& item, dev_t device, const TrashPlacing& place, QByteArray* trashed)
{
    Failure failure;
    if (!item.startsWith('/') || item == "/") {
        fail(&failure, item, EINVAL);
        return failed(failure, item);
    }
    // Nothing leaves a folder on a read-only mount, and the rename would not say so: out of a read-only
    // bind mount of the home's own file system it fails as a move to another file system would.
    if (struct statvfs fs; ::statvfs(parentOf(item).constData(), &fs) == 0 && (fs.f_flag & ST_RDONLY)) {
        Error readOnly = systemError(EROFS, QFile::decodeName(parentOf(item)));
        readOnly.kind = ErrorKind::ReadOnlyFolder;
        return readOnly;
    }

    // The home trash takes what lies on its own file system; anything else goes to the trash of its
    // volume, since a rename cannot cross file systems and a copy of a large part would take as long as
    // the work it ends.
    const QByteArray home = dataHome();
    if (!makePath(home, &failure)) return failed(failure, item);
    struct stat homeStat;
    if (::stat(home.constData(), &homeStat) != 0) {
        fail(&failure, home, errno);
        return failed(failure, item);
    }
    bool moved;
    if (homeStat.st_dev == device) {
        const QByteArray trash = join(home, "Trash");
        moved = trashFolder(trash, false, &failure)
            && trashInto(item, place, trash, false, item, trashed, &failure);
    } else {
        // The volume is found from the real folder holding the item; the item itself may be a link and
        // is trashed as one.
        char real[PATH_MAX];
        const QByteArray parent = parentOf(item);
        if (!::realpath(parent.constData(), real)) {
            fail(&failure, parent, errno);
            return failed(failure, item);
        }
        const QByteArray realItem = join(QByteArray(real), item.mid(item.lastIndexOf('/') + 1));
        const QByteArray topDir = topDirOf(QByteArray(real), device);
        // Inside a volume's trash the path is written relative to the volume, so it stays right when the
        // volume is mounted elsewhere.
        const QByteArray relative = topDir == "/" ? realItem.mid(1) : realItem.mid(topDir.size() + 1);
        QByteArray trash;
        moved = volumeTrash(topDir, &trash, &failure)
            && trashInto(item, place, trash, true, relative, trashed, &failure);
    }
    if (!moved) return failed(failure, item);
    // Done only when the item has arrived in the trash.
    if (!present(*trashed)) {
        fail(&failure, *trashed, ENOENT);
        return failed(failure, item);
    }
    return success();
}

} // namespace

Status moveToTrash(const QString& path)
{
    const QByteArray item = QFile::encodeName(QDir::cleanPath(path));
    struct stat st;
    if (::lstat(item.constData(), &st) != 0) {
        if (errno == ENOENT) return success(); // already gone
        return systemError(errno);
    }
    QByteArray trashed;
    const Status moved = trashItem(
        item, st.st_dev,
        [&item](int filesFd, const char* name) {
            return renameNoReplaceAt(AT_FDCWD, item.constData(), filesFd, name).errnum();
        },
        &trashed);
    if (!moved) return moved;
    // Done only when the item has also left its place.
    if (present(item)) return systemError(EEXIST);
    return success();
}

Status moveToTrashAs(const QString& path, int folderFd, const TrashPlacing& place)
{
    struct stat folder;
    if (::fstat(folderFd, &folder) != 0) return systemError(errno);
    QByteArray trashed;
    return trashItem(QFile::encodeName(QDir::cleanPath(path)), folder.st_dev, place, &trashed);
}

} // namespace platform
