#include "core/Multilingual.h"
#include "core/NameDisplay.h"
#include "engine/ErrorText.h"
#include "engine/RequestRules.h"
#include "engine/Task.h"
#include "engine/TaskError.h"
#include "engine/TaskFiles.h"
#include "engine/ZipStep.h"
#include "platform/Zip.h"
#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace engine {

using namespace taskfiles;
namespace zip = platform::zip;

namespace {

using core::multilingual::languageText;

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

QString archiveWriteReason(int error)
{
    QString reason = languageText("AppReasonArchiveWrite");
    if (error) reason += QStringLiteral(": ") + TaskError::systemReason(error);
    return reason;
}

// The zip facility's own texts are English and meant for logs: the user is told in the program's
// language, with the system's reason where there is one (a full disk asks for other end actions than a
// damaged archive).
TaskError archiveWriteError(const platform::Item& archive, const zip::Writer& writer)
{
    const int error = writer.error().kind == platform::ErrorKind::System ? writer.error().errnum : 0;
    return TaskError::failed(archive.path(), archiveWriteReason(error), error);
}

} // namespace

void ZipStep::reportUnreadable(const QString& display)
{
    m_leftOut.append(display);
}

void ZipStep::addSource(const platform::Item& item, qint64 size, dev_t device, ino_t inode)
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

void ZipStep::collectItem(const platform::Item& item, bool followLink)
{
    const QByteArray path = QFile::encodeName(item.path());
    struct stat st;
    if ((followLink ? ::stat(path.constData(), &st) : ::lstat(path.constData(), &st)) != 0) {
        reportUnreadable(item.path());
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        collectFolder(item);
        return;
    }
    if (S_ISLNK(st.st_mode)) {
        // A link met inside a folder counts only when it leads to a regular file; it is never followed
        // into a folder.
        if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
            reportUnreadable(item.path());
            return;
        }
    }
    if (!S_ISREG(st.st_mode)) {
        // Devices, pipes and sockets have no content of their own to pack.
        reportUnreadable(item.path());
        return;
    }
    addSource(item, qint64(st.st_size), st.st_dev, st.st_ino);
}

void ZipStep::collectInput(const platform::Item& input)
{
    // What was chosen is taken as it is: the request has already put a link's target in its place.
    collectItem(input, true);
}

void ZipStep::collectFolder(const platform::Item& folder)
{
    if (stop.load()) return;
    DIR* dir = ::opendir(QFile::encodeName(folder.path()).constData());
    if (!dir) {
        reportUnreadable(folder.path());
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
        reportUnreadable(folder.path());
        return;
    }
    // Byte order of the names, the same on every machine and in every language.
    std::sort(names.begin(), names.end());
    for (const QByteArray& raw : names) {
        QString name;
        if (!utf8Name(raw, &name)) {
            // The archive stores names as UTF-8: this one cannot be written down.
            reportUnreadable(folder.path() + QLatin1Char('/') + name);
            continue;
        }
        collectItem(folder.child(name), false);
        if (stop.load()) return;
    }
}

void ZipStep::encode()
{
    if (inputs.isEmpty()) return;
    // An archive packed for a step after this one (a cut) is left without a name for it.
    const bool handsOn = !parentTask->steps.empty() && parentTask->steps.back().get() != this;
    const auto held = std::make_shared<HeldFile>(writing);
    const QString meant = createArchive(*held);
    if (meant.isEmpty()) return;
    // The writer goes on with a descriptor of the file just made, which it closes itself: the archive stays
    // the file whose identity was taken, whatever happens to names meanwhile. Ours stays open for the sync.
    const int writerFd = ::fcntl(held->file.fd(), F_DUPFD_CLOEXEC, 0);
    if (writerFd < 0) fail(m_archive, errno);
    zip::Writer writer(writing.disk->archiveOutput());
    if (!writer.open(writerFd)) throw archiveWriteError(m_archive, writer);
    status = languageText("MainStatusPackZip");
    parentTask->refreshInfo();

    collectSources();
    if (!stop.load()) {
        m_buffer = std::make_unique<char[]>(size_t(ChunkSize));
        for (const Source& s : m_sources)
            if (!packFile(writer, s)) break;
    }
    // A stopped archive goes with its temporary: named, even in the trash, it would pass for whole.
    if (stop.load()) return;
    if (!writer.close(archiveComment())) throw archiveWriteError(m_archive, writer);
    if (handsOn) {
        // Read from here by the next step: a run killed before the task has ended leaves nothing of it.
        held->meant = m_archive;
        held->folderKey = performFolder.path();
        heldOutput = held;
    } else if (!nameArchive(*held, meant)) {
        return;
    }
    // Listed once it has its name: a failure or a cancel of a later step trashes it. One handed on is listed
    // under the name it is meant to get, which the task gives it when it has ended well and it is kept.
    outputs.append(m_archive);
    if (m_leftOut.isEmpty()) return;
    // Everything left out is told once, however many items a folder that vanished took with it.
    showError(m_leftOut.size() == 1
            ? languageText("AppErrorReadFile", core::namedisplay::displayName(m_leftOut.first()))
            : languageText("AppErrorReadFiles", core::namedisplay::displayNames(m_leftOut)));
}

QString ZipStep::createArchive(HeldFile& held)
{
    const QString name = (inputs.size() == 1 ? inputs.first().name() : languageText("AppDefaultArchiveName"))
        + QStringLiteral(".zip");
    Descriptor& folder = held.folder;
    folder.reset(openFolder(performFolder));
    // The archive gets its name when it is whole; until then it is written under a temporary one, and
    // messages call it by the name it is meant to get.
    const QString meant = core::uniqueFileNameAt(folder.get(), performFolder.path(), name, { &stop });
    if (meant.isEmpty()) {
        if (stop.load()) return {};
        fail(performFolder.child(name), EEXIST);
    }
    m_archive = performFolder.child(meant);
    PendingFile& file = held.file;
    if (!file.create(folder.get(), meant, NewFileMode)) fail(m_archive, errno);
    struct stat st;
    if (::fstat(file.fd(), &st) != 0) fail(m_archive, errno);
    m_archiveDevice = st.st_dev;
    m_archiveInode = st.st_ino;
    return meant;
}

void ZipStep::collectSources()
{
    // The zip root: the nearest folder above the first input that holds every input somewhere below it;
    // "/" when there is none.
    const platform::Item root = requestrules::commonFolder(inputs);
    m_rootPrefix = root.isNull() || root.path() == QLatin1String("/") ? QStringLiteral("/")
                                                                      : root.path() + QLatin1Char('/');
    for (const platform::Item& input : inputs) {
        collectInput(input);
        if (stop.load()) break;
    }
    progressMaximum = 0;
    for (const Source& s : m_sources)
        progressMaximum += 2 * ((s.size + ChunkSize - 1) / ChunkSize);
    parentTask->refreshInfo();
}

bool ZipStep::nameArchive(HeldFile& held, const QString& meant)
{
    if (!held.file.finish(true)) fail(m_archive, errno);
    QString made;
    if (!commitFree(held.file, held.folder.get(), performFolder.path(), meant, &made, { &stop })) {
        if (errno == ECANCELED) return false;
        fail(performFolder.child(made), errno);
    }
    m_archive = performFolder.child(made);
    return true;
}

int ZipStep::openSource(const platform::Item& item, struct stat* st)
{
    // Without blocking: a pipe put in the file's place since the folder was read must not hang the step.
    Descriptor in(::open(QFile::encodeName(item.path()).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (in.get() < 0) {
        reportUnreadable(item.path());
        return -1;
    }
    if (::fstat(in.get(), st) != 0) fail(item, errno);
    if (!S_ISREG(st->st_mode)) {
        reportUnreadable(item.path());
        return -1;
    }
    if (st->st_dev == m_archiveDevice && st->st_ino == m_archiveInode) return -1;
    return in.release();
}

bool ZipStep::packFile(zip::Writer& writer, const Source& source)
{
    const QString entryName = QString::fromUtf8(m_sourceNames.constData() + source.nameAt, source.nameLength);
    // What is read: a link inside a folder is read through.
    const platform::Item item(m_rootPrefix + entryName);
    struct stat st;
    const Descriptor in(openSource(item, &st));
    if (in.get() < 0) return true;
    entryStarted(entryName);
    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const QByteArray password = archivePassword.toUtf8();
    // An encrypted entry's header carries its CRC: a first pass computes it.
    quint32 crc = 0;
    if (!password.isEmpty()) {
        if (!sourceCrc(in.get(), item, &crc)) return false;
        if (::lseek(in.get(), 0, SEEK_SET) != 0) fail(item, errno);
    }
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(qint64(st.st_mtim.tv_sec));
    // The rwx bits only: set-user-ID and the like are no business of whoever unpacks the archive.
    const int permissions = int(st.st_mode & 0777);
    if (!writer.openEntry(entryName, modified, qint64(st.st_size), password, crc, permissions))
        throw archiveWriteError(m_archive, writer);
    return writeSource(writer, in.get(), item, qint64(st.st_size), !password.isEmpty());
}

bool ZipStep::sourceCrc(int fd, const platform::Item& item, quint32* crc)
{
    char* buffer = m_buffer.get();
    for (;;) {
        const qint64 n = readFull(fd, item, buffer, ChunkSize);
        if (n > 0) {
            *crc = zip::crc32(*crc, buffer, size_t(n));
            ++progress;
            parentTask->refreshInfo();
            if (stop.load()) return false;
        }
        if (n < ChunkSize) return true;
    }
}

bool ZipStep::writeSource(
    zip::Writer& writer, int fd, const platform::Item& item, qint64 size, bool readBefore)
{
    // A refusal of the writer is laid at the file when the file changed while being packed (it grew, or
    // no longer matches its CRC), otherwise at the archive.
    const auto refused = [&] {
        if (writer.error().kind == platform::ErrorKind::ZipSourceChanged)
            throw TaskError(item.path(), errorText(writer.error()));
        throw archiveWriteError(m_archive, writer);
    };
    char* buffer = m_buffer.get();
    // The slices go at offsets 0, 1 MiB, ... up to and including the length: a file of whole MiB ends
    // with an empty slice, an empty file is one.
    qint64 packed = 0;
    for (;;) {
        const qint64 n = readFull(fd, item, buffer, ChunkSize);
        if (!readBefore && n > 0) ++progress; // the read chunk; a first pass has counted them
        if (n > 0 && !writer.write(buffer, n)) refused();
        packed += n;
        ++progress;
        parentTask->refreshInfo();
        if (stop.load()) {
            writer.closeEntry();
            return false;
        }
        if (n < ChunkSize) break;
    }
    // The writer refuses a file that grows; one that shrank would give a whole, valid entry that is not
    // the file, and neither the CRC nor any reader would ever notice.
    if (packed != size)
        throw TaskError(item.path(), errorText(platform::makeError(platform::ErrorKind::ZipSourceChanged)));
    if (!writer.closeEntry()) refused();
    return true;
}

} // namespace engine
