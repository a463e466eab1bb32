#include "engine/claTaskZip.h"
#include "core/Multilingual.h"
#include "core/NameDisplay.h"
#include "core/Runtime.h"
#include "core/claMainThreadExecutor.h"
#include "engine/RequestRules.h"
#include "engine/claTaskError.h"
#include "engine/claTaskFiles.h"
#include "engine/claTaskThread.h"
#include "platform/Files.h"
#include "platform/Zip.h"
#include <QDateTime>
#include <QFile>
#include <QVarLengthArray>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace taskfiles;
namespace zip = platform::zip;

namespace {

using Multilingual::Text;

QString archiveComment()
{
    return QStringLiteral("Created by Kavelin");
}

// A name read from the file system as a QString, when its bytes are valid UTF-8: only such a name comes
// back to the same bytes and can be stored in the archive.
bool utf8Name(const QByteArray& bytes, QString* name)
{
    *name = QString::fromUtf8(bytes);
    return name->toUtf8() == bytes;
}

// The names of an entry's path as it may be made below the output folder: "/" is the only separator;
// empty, "." and ".." names go, and so does a drive at the front ("C:"). Views into name; empty when
// nothing is left.
using PathViews = QVarLengthArray<QStringView, 16>;
PathViews cleanEntryPathViews(const QString& name)
{
    PathViews path;
    bool first = true;
    for (qsizetype from = 0; from <= name.size();) {
        qsizetype slash = name.indexOf(QLatin1Char('/'), from);
        if (slash < 0) slash = name.size();
        const QStringView component = QStringView(name).mid(from, slash - from);
        from = slash + 1;
        if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String(".."))
            continue;
        const bool drive = first && component.size() == 2 && component.at(1) == QLatin1Char(':')
            && component.at(0).isLetter() && component.at(0).unicode() < 128;
        first = false;
        if (!drive) path.append(component);
    }
    return path;
}

// The same names as strings of their own (the name itself when it is the whole path).
QStringList cleanEntryPath(const QString& name, const PathViews& views)
{
    QStringList path;
    path.reserve(views.size());
    for (const QStringView component : views)
        path.append(component.size() == name.size() ? name : component.toString());
    return path;
}

// Entries under "__MACOSX" hold the resource forks of a Mac, nothing of the archive's own content.
bool isMacFolderEntry(const zip::EntryInfo& e, const PathViews& path)
{
    return e.rawName.startsWith("__MACOSX") || (!path.isEmpty() && path.first() == QLatin1String("__MACOSX"));
}

// Finder's own files, unpacked like the others but of no weight when the archive's top level is counted.
bool isMacMetadata(const zip::EntryInfo& e, const PathViews& path)
{
    if (isMacFolderEntry(e, path)) return true;
    if (path.isEmpty()) return false;
    const QStringView last = path.last();
    return last == QLatin1String(".DS_Store") || last.startsWith(QLatin1String("._"));
}

// How long a name is in the file system's encoding; most names are ASCII, counted without making them.
qsizetype encodedSize(QStringView name)
{
    for (const QChar c : name)
        if (c.unicode() >= 0x80) return QFile::encodeName(name.toString()).size();
    return name.size();
}

// What an entry counts for on an unpack's progress bar: the part of the archive it takes up, its data and
// (about) the header in front of it, so that entries without data count too. The size of a damaged entry
// may be anything: the sums stop at the largest number.
qint64 progressWeight(const zip::EntryInfo& e)
{
    return qint64(std::min<quint64>(e.compressedSize, quint64(LLONG_MAX) / 2)) + 30 + e.rawName.size();
}

qint64 addCapped(qint64 a, qint64 b)
{
    return a > LLONG_MAX - b ? LLONG_MAX : a + b;
}

// What the file system answers for a name it will not take: too long, bytes of no encoding it knows,
// characters it forbids. ECANCELED is the step's own stop, met while counting for a free name.
bool refusedName(int error)
{
    return error == ENAMETOOLONG || error == EILSEQ || error == EINVAL || error == ECANCELED;
}

// Folders of the output tree are held as O_PATH descriptors: enough to create in them and look into
// them, without the read permission that opening a folder for listing needs.
constexpr int FolderOpenFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Descriptors of folders kept open at once; the others are opened again from their parent when needed.
constexpr size_t MaxOpenFolders = 32;

// A path of PATH_MAX bytes or more could be made through descriptors, but no other program (the file
// manager, the trash, a shell) could open it by its path afterwards.
bool pathTooLong(qsizetype folderBytes, const QString& name)
{
    return folderBytes + 1 + QFile::encodeName(name).size() >= PATH_MAX;
}

QString archiveWriteReason(int error)
{
    QString reason = Text("AppReasonArchiveWrite");
    if (error) reason += QStringLiteral(": ") + claTaskError::SystemReason(error);
    return reason;
}

// The zip facility's own texts are English and meant for logs: the user is told in the program's
// language, with the system's reason where there is one (a full disk asks for other end actions than a
// damaged archive).
claTaskError archiveWriteError(const Item& archive, const zip::Writer& writer)
{
    const int error = writer.error().kind == platform::ErrorKind::System ? writer.error().errnum : 0;
    return claTaskError::Failed(archive.path(), archiveWriteReason(error), error);
}

} // namespace

std::function<void(const QString& entryName)> claTaskZip::EntryHookForTests;

claTaskZip::~claTaskZip()
{
    CloseFolders();
}

// ---------------------------------------------------------------------------------------------- packing

void claTaskZip::ReportUnreadable(const QString& display)
{
    m_leftOut.append(display);
}

void claTaskZip::AddSource(const Item& item, qint64 size, dev_t device, ino_t inode)
{
    if (device == m_archiveDevice && inode == m_archiveInode) return; // the archive itself
    const QByteArray name = item.path().mid(m_rootPrefix.size()).toUtf8();
    Source s;
    s.size = size;
    s.nameAt = m_sourceNames.size();
    s.nameLength = name.size();
    m_sourceNames.append(name);
    m_sources.push_back(s);
}

void claTaskZip::CollectItem(const Item& item, bool followLink)
{
    const QByteArray path = QFile::encodeName(item.path());
    struct stat st;
    if ((followLink ? ::stat(path.constData(), &st) : ::lstat(path.constData(), &st)) != 0) {
        ReportUnreadable(item.path());
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        CollectFolder(item);
        return;
    }
    if (S_ISLNK(st.st_mode)) {
        // A link met inside a folder counts only when it leads to a regular file; it is never followed
        // into a folder.
        if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
            ReportUnreadable(item.path());
            return;
        }
    }
    if (!S_ISREG(st.st_mode)) {
        // Devices, pipes and sockets have no content of their own to pack.
        ReportUnreadable(item.path());
        return;
    }
    AddSource(item, qint64(st.st_size), st.st_dev, st.st_ino);
}

void claTaskZip::CollectInput(const Item& input)
{
    // What was chosen is taken as it is: the request has already put a link's target in its place.
    CollectItem(input, true);
}

void claTaskZip::CollectFolder(const Item& folder)
{
    if (Stop.load()) return;
    DIR* dir = ::opendir(QFile::encodeName(folder.path()).constData());
    if (!dir) {
        ReportUnreadable(folder.path());
        return;
    }
    std::vector<QByteArray> names;
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        const char* n = entry->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        names.emplace_back(n);
    }
    ::closedir(dir);
    if (error) {
        ReportUnreadable(folder.path());
        return;
    }
    // Byte order of the names, the same on every machine and in every language.
    std::sort(names.begin(), names.end());
    for (const QByteArray& raw : names) {
        QString name;
        if (!utf8Name(raw, &name)) {
            // The archive stores names as UTF-8: this one cannot be written down.
            ReportUnreadable(folder.path() + QLatin1Char('/') + name);
            continue;
        }
        CollectItem(folder.child(name), false);
        if (Stop.load()) return;
    }
}

void claTaskZip::Event_Encode()
{
    if (FileInput.isEmpty()) return;
    const QString name = (FileInput.size() == 1 ? FileInput.first().name() : Text("AppDefaultArchiveName"))
        + QStringLiteral(".zip");
    // An archive packed for a step after this one (a cut) is left without a name for it.
    const bool handsOn = !Parent->TaskStep.empty() && Parent->TaskStep.back().get() != this;
    const auto held = std::make_shared<HeldFile>(writing);
    Descriptor& folder = held->folder;
    folder.reset(openFolder(PerformFolder));
    // The archive gets its name when it is whole; until then it is written under a temporary one, and
    // messages call it by the name it is meant to get.
    const QString meant = core::uniqueFileNameAt(folder.get(), PerformFolder.path(), name, { &Stop });
    if (meant.isEmpty()) {
        if (Stop.load()) return;
        fail(PerformFolder.child(name), EEXIST);
    }
    m_archive = PerformFolder.child(meant);
    PendingFile& file = held->file;
    if (!file.create(folder.get(), meant, NewFileMode)) fail(m_archive, errno);
    struct stat st;
    if (::fstat(file.fd(), &st) != 0) fail(m_archive, errno);
    m_archiveDevice = st.st_dev;
    m_archiveInode = st.st_ino;
    // The writer goes on with a descriptor of the file just made, which it closes itself: the archive stays
    // the file whose identity was taken, whatever happens to names meanwhile. Ours stays open for the sync.
    const int writerFd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
    if (writerFd < 0) fail(m_archive, errno);
    zip::Writer writer(writing.disk->archiveOutput());
    if (!writer.open(writerFd)) throw archiveWriteError(m_archive, writer);
    Status = Text("MainStatusPackZip");
    Parent->RefreshInfo();

    // The zip root: the nearest folder above the first input that holds every input somewhere below it;
    // "/" when there is none.
    const Item root = requestrules::CommonFolder(FileInput);
    m_rootPrefix = root.isNull() || root.path() == QLatin1String("/") ? QStringLiteral("/")
                                                                      : root.path() + QLatin1Char('/');

    for (const Item& input : FileInput) {
        CollectInput(input);
        if (Stop.load()) break;
    }
    ProgressMaximum = 0;
    for (const Source& s : m_sources)
        ProgressMaximum += 2 * ((s.size + ChunkSize - 1) / ChunkSize);
    Parent->RefreshInfo();

    if (!Stop.load()) {
        m_buffer = std::make_unique<char[]>(size_t(ChunkSize));
        for (const Source& s : m_sources)
            if (!PackFile(writer, s)) break;
    }
    // A stopped archive goes with its temporary: named, even in the trash, it would pass for whole.
    if (Stop.load()) return;
    if (!writer.close(archiveComment())) throw archiveWriteError(m_archive, writer);
    if (handsOn) {
        // Read from here by the next step: a run killed before the task has ended leaves nothing of it.
        held->meant = m_archive;
        held->folderKey = PerformFolder.path();
        HeldOutput = held;
    } else {
        if (!file.finish(true)) fail(m_archive, errno);
        QString made;
        if (!commitFree(file, folder.get(), PerformFolder.path(), meant, &made, { &Stop })) {
            if (errno == ECANCELED) return;
            fail(PerformFolder.child(made), errno);
        }
        m_archive = PerformFolder.child(made);
    }
    // Listed once it has its name: a failure or a cancel of a later step trashes it. One handed on is listed
    // under the name it is meant to get, which the task gives it when it has ended well.
    FileOutput.append(m_archive);
    if (m_leftOut.isEmpty()) return;
    // Everything left out is told once, however many items a folder that vanished took with it.
    ShowError(m_leftOut.size() == 1 ? Text("AppErrorReadFile", NameDisplay::Name(m_leftOut.first()))
                                    : Text("AppErrorReadFiles", NameDisplay::Names(m_leftOut)));
}

bool claTaskZip::PackFile(zip::Writer& writer, const Source& source)
{
    const QString entryName = QString::fromUtf8(m_sourceNames.constData() + source.nameAt, source.nameLength);
    // What is read: a link inside a folder is read through.
    const Item item(m_rootPrefix + entryName);
    // Without blocking: a pipe put in the file's place since the folder was read must not hang the step.
    const int fd = ::open(QFile::encodeName(item.path()).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        ReportUnreadable(item.path());
        return true;
    }
    Descriptor in(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) fail(item, errno);
    if (!S_ISREG(st.st_mode)) {
        ReportUnreadable(item.path());
        return true;
    }
    if (st.st_dev == m_archiveDevice && st.st_ino == m_archiveInode) return true;
    if (EntryHookForTests) EntryHookForTests(entryName);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const qint64 size = qint64(st.st_size);
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(qint64(st.st_mtim.tv_sec));
    // The rwx bits only: set-user-ID and the like are no business of whoever unpacks the archive.
    const int permissions = int(st.st_mode & 0777);
    const QByteArray password = Password.toUtf8();
    char* buffer = m_buffer.get();

    // An encrypted entry's header carries its CRC: a first pass computes it.
    quint32 crc = 0;
    if (!password.isEmpty()) {
        for (;;) {
            const qint64 n = readFull(fd, item, buffer, ChunkSize);
            if (n > 0) {
                crc = zip::crc32(crc, buffer, size_t(n));
                ++Progress;
                Parent->RefreshInfo();
                if (Stop.load()) return false;
            }
            if (n < ChunkSize) break;
        }
        if (::lseek(fd, 0, SEEK_SET) != 0) fail(item, errno);
    }

    if (!writer.openEntry(entryName, modified, size, password, crc, permissions))
        throw archiveWriteError(m_archive, writer);
    // A refusal of the writer is laid at the file when the file changed while being packed (it grew, or
    // no longer matches its CRC), otherwise at the archive.
    const auto refused = [&] {
        if (writer.error().kind == platform::ErrorKind::ZipSourceChanged)
            throw claTaskError(item.path(), errorText(writer.error()));
        throw archiveWriteError(m_archive, writer);
    };
    // The slices go at offsets 0, 1 MiB, ... up to and including the length: a file of whole MiB ends
    // with an empty slice, an empty file is one.
    qint64 packed = 0;
    for (;;) {
        const qint64 n = readFull(fd, item, buffer, ChunkSize);
        if (password.isEmpty() && n > 0) ++Progress; // the read chunk; the first pass counted them
        if (n > 0 && !writer.write(buffer, n)) refused();
        packed += n;
        ++Progress;
        Parent->RefreshInfo();
        if (Stop.load()) {
            writer.closeEntry();
            return false;
        }
        if (n < ChunkSize) break;
    }
    // The writer refuses a file that grows; one that shrank would give a whole, valid entry that is not
    // the file, and neither the CRC nor any reader would ever notice.
    if (packed != size)
        throw claTaskError(
            item.path(), errorText(platform::makeError(platform::ErrorKind::ZipSourceChanged)));
    if (!writer.closeEntry()) refused();
    return true;
}

// -------------------------------------------------------------------------------------------- unpacking

void claTaskZip::Skip(const QString& entryName)
{
    m_skipped.append(entryName);
}

QString claTaskZip::PathOf(qsizetype index) const
{
    if (index <= 0) return PerformFolder.path();
    return PathOf(m_tree[size_t(index)].parent) + QLatin1Char('/') + m_tree[size_t(index)].name;
}

QString claTaskZip::FolderKey(qsizetype index) const
{
    return m_tree[size_t(index)].key;
}

void claTaskZip::CloseFolders()
{
    for (Folder& f : m_tree) {
        if (f.fd >= 0) ::close(f.fd);
        f.fd = -1;
    }
    m_open.clear();
}

void claTaskZip::RememberOpen(qsizetype index, int fd)
{
    Folder& f = m_tree[size_t(index)];
    f.fd = fd;
    f.lastUse = ++m_useClock;
    if (index == 0) return;
    m_open.push_back(index);
    if (m_open.size() <= MaxOpenFolders) return;
    // The folder used longest ago goes; it is opened again from its parent when an entry needs it.
    auto oldest = m_open.begin();
    for (auto it = m_open.begin(); it != m_open.end(); ++it)
        if (m_tree[size_t(*it)].lastUse < m_tree[size_t(*oldest)].lastUse) oldest = it;
    Folder& evicted = m_tree[size_t(*oldest)];
    ::close(evicted.fd);
    evicted.fd = -1;
    m_open.erase(oldest);
}

qsizetype claTaskZip::MakeFolder(qsizetype parent, const QString& wanted)
{
    const int parentFd = OpenFolder(parent);
    if (parentFd < 0) return -1;
    const qsizetype parentBytes = m_tree[size_t(parent)].pathBytes;
    if (pathTooLong(parentBytes, wanted)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // Anything already there that this step did not make (a folder of the user's, a file unpacked
    // earlier, a link) is left alone: the entries go into a folder of a free name beside it.
    QString made;
    if (!createFreeFolderAt(parentFd, FolderKey(parent), wanted, &made, { &Stop, &m_names })) {
        if (refusedName(errno)) return -1;
        fail(Item(PathOf(parent)).child(made), errno);
    }
    const QByteArray bytes = QFile::encodeName(made);
    if (pathTooLong(parentBytes, made)) {
        // Counting on made the name too long.
        ::unlinkat(parentFd, bytes.constData(), AT_REMOVEDIR);
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::openat(parentFd, bytes.constData(), FolderOpenFlags);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        fail(Item(PathOf(parent)).child(made), error);
    }
    Folder f;
    f.parent = parent;
    f.wanted = wanted;
    f.name = made;
    f.pathBytes = parentBytes + 1 + bytes.size();
    f.device = st.st_dev;
    f.inode = st.st_ino;
    const qsizetype index = qsizetype(m_tree.size());
    f.key = QString::number(index);
    m_tree.push_back(f);
    RememberOpen(index, fd);
    // A cancel trashes it, a finished run shows it.
    if (parent == 0) FileOutput.append(PerformFolder.child(made));
    return index;
}

int claTaskZip::OpenFolder(qsizetype index, bool remake)
{
    if (m_tree[size_t(index)].fd >= 0) {
        m_tree[size_t(index)].lastUse = ++m_useClock;
        return m_tree[size_t(index)].fd;
    }
    const qsizetype parent = m_tree[size_t(index)].parent;
    const int parentFd = OpenFolder(parent, remake);
    if (parentFd < 0) return -1;
    const QByteArray name = QFile::encodeName(m_tree[size_t(index)].name);
    int fd = ::openat(parentFd, name.constData(), FolderOpenFlags);
    if (fd >= 0) {
        struct stat st;
        if (::fstat(fd, &st) != 0 || st.st_dev != m_tree[size_t(index)].device
            || st.st_ino != m_tree[size_t(index)].inode) {
            ::close(fd);
            fd = -1;
            errno = ENOENT; // its name holds another item now
        }
    }
    if (fd >= 0) {
        RememberOpen(index, fd);
        return fd;
    }
    // ELOOP and ENOTDIR: a link or a file has taken the folder's name.
    if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR) fail(Item(PathOf(index)), errno);
    if (!remake) return -1;

    // The folder was moved away or replaced since the step made it: what is in its place now is not the
    // step's, so the entries still to come go into a new folder of a free name beside it, as they would
    // beside anything else that was there before.
    const QString wanted = m_tree[size_t(index)].wanted;
    const qsizetype parentBytes = m_tree[size_t(parent)].pathBytes;
    QString made;
    if (!createFreeFolderAt(parentFd, FolderKey(parent), wanted, &made, { &Stop, &m_names })) {
        if (refusedName(errno)) return -1;
        fail(Item(PathOf(parent)).child(made), errno);
    }
    const QByteArray bytes = QFile::encodeName(made);
    fd = ::openat(parentFd, bytes.constData(), FolderOpenFlags);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        fail(Item(PathOf(parent)).child(made), error);
    }
    Folder& f = m_tree[size_t(index)];
    if (parent == 0) {
        FileOutput.removeAll(PerformFolder.child(f.name));
        FileOutput.append(PerformFolder.child(made));
    }
    f.name = made;
    f.pathBytes = parentBytes + 1 + bytes.size();
    f.device = st.st_dev;
    f.inode = st.st_ino;
    f.kept = false;
    RememberOpen(index, fd);
    return fd;
}

void claTaskZip::MarkKept(qsizetype index)
{
    for (; index > 0 && !m_tree[size_t(index)].kept; index = m_tree[size_t(index)].parent)
        m_tree[size_t(index)].kept = true;
}

void claTaskZip::OpenRoot()
{
    // The output folder is opened once, as the user chose it; from here on nothing is looked up by path.
    const QByteArray out = QFile::encodeName(PerformFolder.path());
    const int fd = ::open(out.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail(PerformFolder, errno);
    Folder f;
    f.name = PerformFolder.path();
    f.pathBytes = out.size();
    f.kept = true;
    f.key = QString::number(0);
    m_tree.push_back(f);
    RememberOpen(0, fd);
    m_root = 0;
    if (m_ownFolder) {
        // The archive's name without its last field: "backup.2020.zip" unpacks into "backup.2020".
        const QString name = m_archive.name();
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        const QString base = dot > 0 ? name.left(dot) : name;
        const qsizetype own = MakeFolder(0, base);
        if (own < 0) fail(PerformFolder.child(base), errno);
        m_root = own;
    }
}

qsizetype claTaskZip::FolderFor(const QStringList& path, qsizetype depth)
{
    if (m_root < 0) OpenRoot();
    qsizetype folder = m_root;
    QString key;
    for (qsizetype i = 0; i < depth; ++i) {
        if (i > 0) key += QLatin1Char('/');
        key += path.at(i);
        const auto known = m_folders.constFind(key);
        if (known != m_folders.constEnd()) {
            folder = known.value();
            continue;
        }
        const qsizetype made = MakeFolder(folder, path.at(i));
        if (made < 0) return -1;
        m_folders.insert(key, made);
        folder = made;
    }
    return folder;
}

void claTaskZip::RemoveUnkeptFolders()
{
    // Made after their parents, so from the back the deepest go first.
    for (qsizetype i = qsizetype(m_tree.size()) - 1; i > 0; --i) {
        if (m_tree[size_t(i)].kept) continue;
        if (m_tree[size_t(i)].fd >= 0) {
            ::close(m_tree[size_t(i)].fd);
            m_tree[size_t(i)].fd = -1;
            std::erase(m_open, i);
        }
        const qsizetype parent = m_tree[size_t(i)].parent;
        const int parentFd = OpenFolder(parent, false);
        if (parentFd < 0) continue;
        const Folder& f = m_tree[size_t(i)];
        const QByteArray name = QFile::encodeName(f.name);
        // Only the very folder the step made, and rmdir takes it only while it is empty: whatever another
        // program has put there meanwhile stays.
        struct stat st;
        if (::fstatat(parentFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != f.device
            || st.st_ino != f.inode)
            continue;
        if (::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) != 0) continue;
        if (parent == 0) FileOutput.removeAll(PerformFolder.child(f.name));
    }
}

bool claTaskZip::AskPassword()
{
    const QString name = NameDisplay::Name(m_archive.name());
    const engine::PasswordQuestion question { Text("PasswordTitle", name), Text("PasswordMessage", name) };
    for (;;) {
        engine::PasswordAnswer answer;
        claMainThreadCall ask([&] { answer = Parent->Host->askPassword(question); });
        if (ask.Cancelled() || ask.Failed() || answer.button == engine::PasswordAnswer::Button::Cancel
            || Stop.load()) {
            Stop = true;
            return false;
        }
        // A sheet closed without an answer, or confirmed empty, asks again: no encrypted entry opens
        // without a password.
        if (answer.button == engine::PasswordAnswer::Button::Action && !answer.password.isEmpty()) {
            Password = answer.password;
            return true;
        }
    }
}

void claTaskZip::ShowError(const QString& explanation)
{
    claMainThreadCall show([&] { Parent->Host->showError(explanation); });
}

claTaskZip::Copied claTaskZip::CopyEntry(
    zip::Reader& reader, const zip::EntryInfo& entry, const QStringList& path)
{
    const qsizetype folder = FolderFor(path, path.size() - 1);
    if (folder < 0) {
        if (errno == ECANCELED) return Copied::Stopped;
        Skip(entry.name);
        return Copied::Done;
    }
    const int folderFd = OpenFolder(folder);
    if (folderFd < 0) {
        Skip(entry.name);
        return Copied::Done;
    }
    // The rwx bits the entry carries, through the umask as for any new file; never set-user-ID and the like.
    const int mode = entry.permissions >= 0 ? (entry.permissions & 0777) : NewFileMode;
    const QString& wanted = path.last();
    const QByteArray wantedBytes = QFile::encodeName(wanted);
    // A name that no file system takes is passed over before anything is written for it.
    if (wantedBytes.size() > NAME_MAX) {
        Skip(entry.name);
        return Copied::Done;
    }
    const auto shown = [&](const QString& name) { return Item(PathOf(folder)).child(name); };
    PendingFile out(writing);
    if (!out.create(folderFd, wantedBytes, mode)) {
        if (!refusedName(errno)) fail(shown(wanted), errno);
        Skip(entry.name);
        return Copied::Done;
    }

    char* buffer = m_buffer.get();
    quint64 written = 0;
    for (;;) {
        const qint64 n = reader.read(buffer, ChunkSize);
        if (n > 0) {
            if (!writeFully(out.fd(), buffer, n, out.disk())) fail(shown(wanted), errno);
            written += quint64(n);
            // Within a large entry the bar moves with what is written of it; a small one moves it once,
            // when it is done.
            if (written < entry.size) {
                Progress = addCapped(m_entryProgress,
                    qint64(double(progressWeight(entry)) * double(written) / double(entry.size)));
                Parent->RefreshInfo();
            }
            if (Stop.load()) return Copied::Stopped; // the unfinished file goes with its temporary
            continue;
        }
        if (n == 0) break;

        // Damaged data, or a wrong password whose check byte happened to match.
        out.discard();
        if (entry.encrypted() && !m_provenPasswords.contains(Password) && Password != m_lastFailedPassword) {
            m_lastFailedPassword = Password;
            return Copied::AskAgain;
        }
        Skip(entry.name);
        return Copied::Done;
    }
    if (entry.encrypted()) m_provenPasswords.insert(Password);

    // The time the entry carries, as any unpacker keeps it: its Unix or NTFS time when it has one.
    if (entry.modified.isValid()) {
        const qint64 ms = entry.modified.toMSecsSinceEpoch();
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = time_t(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
        times[1].tv_nsec = long(ms - qint64(times[1].tv_sec) * 1000) * 1000000;
        ::futimens(out.fd(), times);
    }
    // Not synced, unlike parts and archives: thousands of small files would each wait for the disk, and
    // what a power loss takes can be unpacked again from the archive.
    if (!out.finish(false)) fail(shown(wanted), errno);
    // Its name when it is whole: the wanted one, or the next free one beside what is there. A path of
    // PATH_MAX bytes or more could be made through descriptors, but no other program could open it.
    const qsizetype room = PATH_MAX - m_tree[size_t(folder)].pathBytes - 2;
    QString name;
    if (!commitFree(
            out, folderFd, FolderKey(folder), wanted, wantedBytes, &name, { &Stop, &m_names }, room)) {
        if (errno == ECANCELED) return Copied::Stopped;
        if (!refusedName(errno)) fail(shown(name), errno);
        Skip(entry.name);
        return Copied::Done;
    }
    // Items at the top of the output folder are the step's outputs; the rest goes with its folder.
    if (folder == 0) FileOutput.append(PerformFolder.child(name));
    MarkKept(folder);
    m_madeSomething = true;
    return Copied::Done;
}

bool claTaskZip::UnpackEntry(zip::Reader& reader)
{
    const zip::EntryInfo& entry = reader.entry();
    const PathViews views = cleanEntryPathViews(entry.name);
    if (isMacFolderEntry(entry, views)) return true;
    if (views.isEmpty()) {
        Skip(entry.name);
        return true;
    }
    // A NUL would end the name early on the way to the file system, and the entry would land under
    // some other name.
    if (entry.name.contains(QChar(0)) || entry.rawName.contains('\0')) {
        Skip(entry.name);
        return true;
    }
    // A path too long for the file system is passed over before a single folder is made for it.
    if (m_root < 0) OpenRoot();
    qsizetype bytes = m_tree[size_t(m_root)].pathBytes;
    for (const QStringView name : views)
        bytes += 1 + encodedSize(name);
    if (bytes >= PATH_MAX) {
        Skip(entry.name);
        return true;
    }
    const QStringList path = cleanEntryPath(entry.name, views);
    if (entry.isFolder()) {
        const qsizetype folder = FolderFor(path, path.size());
        if (folder < 0) {
            if (errno == ECANCELED) return false;
            Skip(entry.name);
            return true;
        }
        MarkKept(folder);
        m_madeSomething = true;
        return true;
    }
    if (entry.isSymLink()) {
        // A link could lead anywhere, also out of the output folder: none is ever made.
        Skip(entry.name);
        return true;
    }
    for (;;) {
        const zip::Reader::Open opened = reader.openEntry(Password.toUtf8());
        if (opened == zip::Reader::Open::NeedsPassword) {
            if (!AskPassword()) return false;
            continue;
        }
        if (opened != zip::Reader::Open::Ok) {
            Skip(entry.name);
            return true;
        }
        const Copied copied = CopyEntry(reader, entry, path);
        reader.closeEntry();
        if (copied == Copied::Stopped) return false;
        if (copied == Copied::Done) return true;
        if (!AskPassword()) return false;
    }
}

void claTaskZip::Event_Decode()
{
    if (FileInput.isEmpty()) return;
    m_archive = FileInput.first();
    Status = Text("MainStatusUnpackZip");
    Parent->RefreshInfo();

    zip::Reader reader;
    if (!reader.open(m_archive.path())) {
        // A file that cannot be read is not a damaged archive.
        const platform::Error& error = reader.error();
        if (error.kind == platform::ErrorKind::System && error.errnum != 0)
            throw claTaskError::Failed(m_archive.path(),
                Text("AppReasonArchiveRead") + QStringLiteral(": ") + errorText(error), error.errnum);
        throw claTaskError(
            m_archive.path(), errorText(platform::makeError(platform::ErrorKind::ZipNotArchive)));
    }

    // An archive with one item at its top unpacks beside itself; with more, into a folder of its own.
    QSet<QString> topLevel;
    QString lastTop;
    qint64 unpackedBytes = 0; // what the entries say they hold
    ProgressMaximum = 0;
    for (bool more = reader.first(); more; more = reader.next()) {
        if (Stop.load()) {
            reader.close();
            return;
        }
        const zip::EntryInfo& entry = reader.entry();
        const PathViews path = cleanEntryPathViews(entry.name);
        // Entries of one folder follow one another: most share the top name of the one before.
        if (!path.isEmpty() && !isMacMetadata(entry, path) && path.first() != lastTop) {
            lastTop = path.first().toString();
            topLevel.insert(lastTop);
        }
        if (!entry.isFolder() && !entry.isSymLink() && !isMacFolderEntry(entry, path))
            unpackedBytes = entry.size > quint64(LLONG_MAX - unpackedBytes)
                ? LLONG_MAX
                : unpackedBytes + qint64(entry.size);
        ProgressMaximum = addCapped(ProgressMaximum, progressWeight(entry));
    }
    m_ownFolder = topLevel.size() >= 2;
    {
        const Descriptor folder(openFolder(PerformFolder));
        requireSpace(folder.get(), PerformFolder, unpackedBytes);
    }

    // The folders' descriptors are closed however the step ends.
    struct Closer {
        claTaskZip* step;
        ~Closer() { step->CloseFolders(); }
    } closer { this };

    m_buffer = std::make_unique<char[]>(size_t(ChunkSize));
    for (bool more = reader.first(); more && !Stop.load(); more = reader.next()) {
        if (EntryHookForTests) EntryHookForTests(reader.entry().name);
        m_entryProgress = Progress;
        if (!UnpackEntry(reader)) break;
        Progress = addCapped(m_entryProgress, progressWeight(reader.entry()));
        Parent->RefreshInfo();
    }
    const bool restUnreadable = reader.directoryDamaged() && !Stop.load();
    reader.close();
    if (Stop.load()) return;

    RemoveUnkeptFolders();
    if (!m_madeSomething && m_skipped.isEmpty() && !restUnreadable) {
        // No entries, or only a Mac's resource forks: the archive is whole, but going to the trash without
        // anything to show for it, it would seem to have vanished.
        ShowError(Text("AppErrorZipNothingToUnpack", NameDisplay::Name(m_archive.name())));
        KeepInputs = true;
        return;
    }
    if (m_skipped.isEmpty() && !restUnreadable) {
        Parent->ReadPreferences();
        if (Parent->Preferences().movePartsToTrash) Parent->FileTrash.append(m_archive);
        return;
    }
    // What could not be unpacked is told once; the archive stays where it is.
    QString list = NameDisplay::Names(m_skipped);
    if (restUnreadable) {
        if (!list.isEmpty()) list += QLatin1Char('\n');
        list += Text("AppErrorZipRestUnreadable");
    }
    const QString message = Text("AppErrorZipEntriesSkipped", NameDisplay::Name(m_archive.name()), list);
    // Nothing unpacked at all: a failure, with nothing to show for it.
    if (!m_madeSomething) throw claTaskError::Told(m_archive.path(), message);
    ShowError(message);
    KeepInputs = true;
}
