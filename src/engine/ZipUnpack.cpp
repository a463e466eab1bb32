#include "core/MainThreadExecutor.h"
#include "core/Multilingual.h"
#include "core/NameDisplay.h"
#include "engine/ErrorText.h"
#include "engine/Task.h"
#include "engine/TaskError.h"
#include "engine/TaskFiles.h"
#include "engine/ZipEntryNames.h"
#include "engine/ZipStep.h"
#include "platform/Zip.h"
#include <QDateTime>
#include <QFile>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace engine {

using namespace taskfiles;
namespace zip = platform::zip;

namespace {

using core::multilingual::languageText;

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

// The time the entry carries, as any unpacker keeps it: its Unix or NTFS time when it has one.
void keepEntryTime(int fd, const QDateTime& modified)
{
    const qint64 ms = modified.toMSecsSinceEpoch();
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    times[1].tv_nsec = long(ms - qint64(times[1].tv_sec) * 1000) * 1000000;
    ::futimens(fd, times);
}

} // namespace

ZipStep::Copied ZipStep::skip(const QString& entryName)
{
    m_skipped.append(entryName);
    return Copied::Skipped;
}

QString ZipStep::pathOf(qsizetype index) const
{
    if (index <= 0) return performFolder.path();
    return pathOf(m_tree[size_t(index)].parent) + QLatin1Char('/') + m_tree[size_t(index)].name;
}

QString ZipStep::folderKey(qsizetype index) const
{
    return m_tree[size_t(index)].key;
}

void ZipStep::closeFolders()
{
    for (Folder& f : m_tree) {
        if (f.fd >= 0) ::close(f.fd);
        f.fd = -1;
    }
    m_open.clear();
}

void ZipStep::rememberOpen(qsizetype index, int fd)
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

qsizetype ZipStep::makeFolder(qsizetype parent, const QString& wanted)
{
    const int parentFd = openFolderAt(parent);
    if (parentFd < 0) return -1;
    const qsizetype parentBytes = m_tree[size_t(parent)].pathBytes;
    if (!engine::pathFits(parentBytes, wanted)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // Anything already there that this step did not make (a folder of the user's, a file unpacked
    // earlier, a link) is left alone: the entries go into a folder of a free name beside it.
    QString made;
    if (!createFreeFolderAt(parentFd, folderKey(parent), wanted, &made, { &stop, &m_names })) {
        if (refusedName(errno)) return -1;
        fail(platform::Item(pathOf(parent)).child(made), errno);
    }
    const QByteArray bytes = QFile::encodeName(made);
    if (!engine::pathFits(parentBytes, made)) {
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
        fail(platform::Item(pathOf(parent)).child(made), error);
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
    rememberOpen(index, fd);
    // A cancel trashes it, a finished run shows it.
    if (parent == 0) outputs.append(performFolder.child(made));
    return index;
}

int ZipStep::openFolderAt(qsizetype index, bool remake)
{
    if (m_tree[size_t(index)].fd >= 0) {
        m_tree[size_t(index)].lastUse = ++m_useClock;
        return m_tree[size_t(index)].fd;
    }
    const qsizetype parent = m_tree[size_t(index)].parent;
    const int parentFd = openFolderAt(parent, remake);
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
        rememberOpen(index, fd);
        return fd;
    }
    // ELOOP and ENOTDIR: a link or a file has taken the folder's name.
    if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR) fail(platform::Item(pathOf(index)), errno);
    if (!remake) return -1;

    // The folder was moved away or replaced since the step made it: what is in its place now is not the
    // step's, so the entries still to come go into a new folder of a free name beside it, as they would
    // beside anything else that was there before.
    const QString wanted = m_tree[size_t(index)].wanted;
    const qsizetype parentBytes = m_tree[size_t(parent)].pathBytes;
    QString made;
    if (!createFreeFolderAt(parentFd, folderKey(parent), wanted, &made, { &stop, &m_names })) {
        if (refusedName(errno)) return -1;
        fail(platform::Item(pathOf(parent)).child(made), errno);
    }
    const QByteArray bytes = QFile::encodeName(made);
    fd = ::openat(parentFd, bytes.constData(), FolderOpenFlags);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        fail(platform::Item(pathOf(parent)).child(made), error);
    }
    Folder& f = m_tree[size_t(index)];
    if (parent == 0) {
        outputs.removeAll(performFolder.child(f.name));
        outputs.append(performFolder.child(made));
    }
    f.name = made;
    f.pathBytes = parentBytes + 1 + bytes.size();
    f.device = st.st_dev;
    f.inode = st.st_ino;
    f.kept = false;
    rememberOpen(index, fd);
    return fd;
}

void ZipStep::markKept(qsizetype index)
{
    for (; index > 0 && !m_tree[size_t(index)].kept; index = m_tree[size_t(index)].parent)
        m_tree[size_t(index)].kept = true;
}

void ZipStep::openRoot()
{
    // The output folder is opened once, as the user chose it; from here on nothing is looked up by path.
    const QByteArray out = QFile::encodeName(performFolder.path());
    const int fd = ::open(out.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail(performFolder, errno);
    Folder f;
    f.name = performFolder.path();
    f.pathBytes = out.size();
    f.kept = true;
    f.key = QString::number(0);
    m_tree.push_back(f);
    rememberOpen(0, fd);
    m_root = 0;
    if (m_ownFolder) {
        // The archive's name without its last field: "backup.2020.zip" unpacks into "backup.2020".
        const QString name = m_archive.name();
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        const QString base = dot > 0 ? name.left(dot) : name;
        const qsizetype own = makeFolder(0, base);
        if (own < 0) fail(performFolder.child(base), errno);
        m_root = own;
    }
}

qsizetype ZipStep::folderFor(const QStringList& path, qsizetype depth)
{
    if (m_root < 0) openRoot();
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
        const qsizetype made = makeFolder(folder, path.at(i));
        if (made < 0) return -1;
        m_folders.insert(key, made);
        folder = made;
    }
    return folder;
}

void ZipStep::removeUnkeptFolders()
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
        const int parentFd = openFolderAt(parent, false);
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
        if (parent == 0) outputs.removeAll(performFolder.child(f.name));
    }
}

bool ZipStep::askPassword()
{
    const QString name = core::namedisplay::displayName(m_archive.name());
    const engine::PasswordQuestion question { languageText("PasswordTitle", name),
        languageText("PasswordMessage", name) };
    for (;;) {
        engine::PasswordAnswer answer;
        core::MainThreadCall ask([&] { answer = parentTask->taskHost->askPassword(question); });
        if (ask.cancelled() || ask.failed() || answer.button == engine::PasswordAnswer::Button::Cancel
            || stop.load()) {
            stop = true;
            return false;
        }
        // A sheet closed without an answer, or confirmed empty, asks again: no encrypted entry opens
        // without a password.
        if (answer.button == engine::PasswordAnswer::Button::Action && !answer.password.isEmpty()) {
            archivePassword = answer.password;
            return true;
        }
    }
}

ZipStep::Copied ZipStep::copyEntry(zip::Reader& reader, const zip::EntryInfo& entry, const QStringList& path)
{
    const qsizetype folder = folderFor(path, path.size() - 1);
    if (folder < 0) {
        if (errno == ECANCELED) return Copied::Stopped;
        return skip(entry.name);
    }
    const int folderFd = openFolderAt(folder);
    if (folderFd < 0) return skip(entry.name);
    // The rwx bits the entry carries, through the umask as for any new file; never set-user-ID and the like.
    const int mode = entry.permissions >= 0 ? (entry.permissions & 0777) : NewFileMode;
    const QString& wanted = path.last();
    const QByteArray wantedBytes = QFile::encodeName(wanted);
    // A name that no file system takes is passed over before anything is written for it.
    if (!engine::nameFits(wantedBytes)) return skip(entry.name);
    PendingFile out(writing);
    if (!out.create(folderFd, wantedBytes, mode)) {
        if (!refusedName(errno)) fail(platform::Item(pathOf(folder)).child(wanted), errno);
        return skip(entry.name);
    }
    const Copied copied = writeEntryData(reader, entry, out, folder, wanted);
    if (copied != Copied::Done) return copied;
    if (entry.encrypted()) m_provenPasswords.insert(archivePassword);
    if (entry.modified.isValid()) keepEntryTime(out.fd(), entry.modified);
    // Not synced, unlike parts and archives: thousands of small files would each wait for the disk, and
    // what a power loss takes can be unpacked again from the archive.
    if (!out.finish(false)) fail(platform::Item(pathOf(folder)).child(wanted), errno);
    return nameEntryFile(out, folder, folderFd, wanted, wantedBytes, entry.name);
}

ZipStep::Copied ZipStep::writeEntryData(zip::Reader& reader, const zip::EntryInfo& entry, PendingFile& out,
    qsizetype folder, const QString& wanted)
{
    char* buffer = m_buffer.get();
    quint64 written = 0;
    for (;;) {
        const qint64 n = reader.read(buffer, ChunkSize);
        if (n == 0) return Copied::Done;
        if (n < 0) break;
        if (!writeFully(out.fd(), buffer, n, out.disk()))
            fail(platform::Item(pathOf(folder)).child(wanted), errno);
        written += quint64(n);
        // Within a large entry the bar moves with what is written of it; a small one moves it once, when
        // it is done.
        if (written < entry.size) {
            progress = engine::addCapped(m_entryProgress,
                qint64(double(engine::progressWeight(entry)) * double(written) / double(entry.size)));
            parentTask->refreshInfo();
        }
        if (stop.load()) return Copied::Stopped; // the unfinished file goes with its temporary
    }
    // Damaged data, or a wrong password whose check byte happened to match.
    out.discard();
    if (entry.encrypted() && !m_provenPasswords.contains(archivePassword)
        && archivePassword != m_lastFailedPassword) {
        m_lastFailedPassword = archivePassword;
        return Copied::AskAgain;
    }
    return skip(entry.name);
}

ZipStep::Copied ZipStep::nameEntryFile(PendingFile& out, qsizetype folder, int folderFd,
    const QString& wanted, const QByteArray& wantedBytes, const QString& entryName)
{
    // Its name when it is whole: the wanted one, or the next free one beside what is there. A path of
    // PATH_MAX bytes or more could be made through descriptors, but no other program could open it.
    const qsizetype room = PATH_MAX - m_tree[size_t(folder)].pathBytes - 2;
    QString name;
    if (!commitFree(
            out, folderFd, folderKey(folder), wanted, wantedBytes, &name, { &stop, &m_names }, room)) {
        if (errno == ECANCELED) return Copied::Stopped;
        if (!refusedName(errno)) fail(platform::Item(pathOf(folder)).child(name), errno);
        return skip(entryName);
    }
    // Items at the top of the output folder are the step's outputs; the rest goes with its folder.
    if (folder == 0) outputs.append(performFolder.child(name));
    markKept(folder);
    m_madeSomething = true;
    return Copied::Done;
}

bool ZipStep::unpackEntry(zip::Reader& reader)
{
    const zip::EntryInfo& entry = reader.entry();
    const engine::EntryPathViews views = engine::safeEntryPath(entry.name);
    switch (engine::judgeEntryName(entry, views)) {
    case engine::EntryName::Ignored:
        return true;
    case engine::EntryName::Refused:
        skip(entry.name);
        return true;
    case engine::EntryName::Usable:
        break;
    }
    // A path too long for the file system is passed over before a single folder is made for it.
    if (m_root < 0) openRoot();
    if (!engine::pathFits(m_tree[size_t(m_root)].pathBytes, views)) {
        skip(entry.name);
        return true;
    }
    const QStringList path = engine::entryPathNames(entry.name, views);
    if (entry.isFolder()) return unpackFolder(entry, path);
    if (entry.isSymLink()) {
        // A link could lead anywhere, also out of the output folder: none is ever made.
        skip(entry.name);
        return true;
    }
    for (;;) {
        const zip::Reader::Open opened = reader.openEntry(archivePassword.toUtf8());
        if (opened == zip::Reader::Open::NeedsPassword) {
            if (!askPassword()) return false;
            continue;
        }
        if (opened != zip::Reader::Open::Ok) {
            skip(entry.name);
            return true;
        }
        const Copied copied = copyEntry(reader, entry, path);
        reader.closeEntry();
        if (copied == Copied::Stopped) return false;
        if (copied != Copied::AskAgain) return true;
        if (!askPassword()) return false;
    }
}

bool ZipStep::unpackFolder(const zip::EntryInfo& entry, const QStringList& path)
{
    const qsizetype folder = folderFor(path, path.size());
    if (folder < 0) {
        if (errno == ECANCELED) return false;
        skip(entry.name);
        return true;
    }
    markKept(folder);
    m_madeSomething = true;
    return true;
}

void ZipStep::decode()
{
    if (inputs.isEmpty()) return;
    m_archive = inputs.first();
    status = languageText("MainStatusUnpackZip");
    parentTask->refreshInfo();

    zip::Reader reader;
    openArchive(reader);
    if (!surveyArchive(reader)) {
        reader.close();
        return;
    }
    // The folders' descriptors are closed however the step ends.
    struct Closer {
        ZipStep* step;
        ~Closer() { step->closeFolders(); }
    } closer { this };

    m_buffer = std::make_unique<char[]>(size_t(ChunkSize));
    for (bool more = reader.first(); more && !stop.load(); more = reader.next()) {
        entryStarted(reader.entry().name);
        m_entryProgress = progress;
        if (!unpackEntry(reader)) break;
        progress = engine::addCapped(m_entryProgress, engine::progressWeight(reader.entry()));
        parentTask->refreshInfo();
    }
    const bool restUnreadable = reader.directoryDamaged() && !stop.load();
    reader.close();
    if (stop.load()) return;
    removeUnkeptFolders();
    endUnpack(restUnreadable);
}

void ZipStep::openArchive(zip::Reader& reader)
{
    if (reader.open(m_archive.path())) return;
    // A file that cannot be read is not a damaged archive.
    const platform::Error& error = reader.error();
    if (error.kind == platform::ErrorKind::System && error.errnum != 0)
        throw TaskError::failed(m_archive.path(),
            languageText("AppReasonArchiveRead") + QStringLiteral(": ") + errorText(error), error.errnum);
    throw TaskError(m_archive.path(), errorText(platform::makeError(platform::ErrorKind::ZipNotArchive)));
}

bool ZipStep::surveyArchive(zip::Reader& reader)
{
    engine::ArchiveSurvey survey;
    for (bool more = reader.first(); more; more = reader.next()) {
        if (stop.load()) {
            progressMaximum = survey.progressMaximum();
            return false;
        }
        survey.add(reader.entry());
    }
    progressMaximum = survey.progressMaximum();
    m_ownFolder = survey.needsOwnFolder();
    const Descriptor folder(openFolder(performFolder));
    requireSpace(folder.get(), performFolder, survey.unpackedBytes());
    return true;
}

void ZipStep::endUnpack(bool restUnreadable)
{
    if (!m_madeSomething && m_skipped.isEmpty() && !restUnreadable) {
        // No entries, or only a Mac's resource forks: the archive is whole, but going to the trash without
        // anything to show for it, it would seem to have vanished.
        showError(
            languageText("AppErrorZipNothingToUnpack", core::namedisplay::displayName(m_archive.name())));
        keepsInputs = true;
        return;
    }
    if (m_skipped.isEmpty() && !restUnreadable) {
        parentTask->readPreferences();
        if (parentTask->preferences().movePartsToTrash) parentTask->filesToTrash.append(m_archive);
        return;
    }
    // What could not be unpacked is told once; the archive stays where it is.
    QString list = core::namedisplay::displayNames(m_skipped);
    if (restUnreadable) {
        if (!list.isEmpty()) list += QLatin1Char('\n');
        list += languageText("AppErrorZipRestUnreadable");
    }
    const QString message
        = languageText("AppErrorZipEntriesSkipped", core::namedisplay::displayName(m_archive.name()), list);
    // Nothing unpacked at all: a failure, with nothing to show for it.
    if (!m_madeSomething) throw TaskError::told(m_archive.path(), message);
    showError(message);
    keepsInputs = true;
}

} // namespace engine
