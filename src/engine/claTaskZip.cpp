#include "claTaskZip.h"
#include "App.h"
#include "Files.h"
#include "Multilingual.h"
#include "RequestRules.h"
#include "Zip.h"
#include "claTaskError.h"
#include "claTaskFiles.h"
#include "claTaskThread.h"
#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <cerrno>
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

// The path of an entry as it may be made below the output folder: "/" is the only separator; empty, "."
// and ".." names go, and so does a drive at the front ("C:"). Empty when nothing is left.
QStringList cleanEntryPath(const QString& name)
{
    QStringList path;
    bool first = true;
    for (const QString& component : name.split(QLatin1Char('/'))) {
        if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String(".."))
            continue;
        const bool drive = first && component.size() == 2 && component.at(1) == QLatin1Char(':')
            && component.at(0).isLetter() && component.at(0).unicode() < 128;
        first = false;
        if (!drive) path.append(component);
    }
    return path;
}

// Entries under "__MACOSX" hold the resource forks of a Mac, nothing of the archive's own content.
bool isMacFolderEntry(const zip::EntryInfo& e, const QStringList& path)
{
    return e.rawName.startsWith("__MACOSX") || (!path.isEmpty() && path.first() == QLatin1String("__MACOSX"));
}

// Finder's own files, unpacked like the others but of no weight when the archive's top level is counted.
bool isMacMetadata(const zip::EntryInfo& e, const QStringList& path)
{
    if (isMacFolderEntry(e, path)) return true;
    if (path.isEmpty()) return false;
    const QString& last = path.last();
    return last == QLatin1String(".DS_Store") || last.startsWith(QLatin1String("._"));
}

bool refusedName(int error)
{
    return error == ENAMETOOLONG || error == EILSEQ || error == EINVAL;
}

} // namespace

claTaskZip::~claTaskZip() = default;

// ---------------------------------------------------------------------------------------------- packing

void claTaskZip::ReportUnreadable(const QString& display)
{
    App().Error(Text("AppErrorReadFile", display));
}

void claTaskZip::AddSource(const Item& item, qint64 size, dev_t device, ino_t inode)
{
    if (device == m_archiveDevice && inode == m_archiveInode) return; // the archive itself
    Source s;
    s.file = item;
    s.entryName = item.path().mid(m_rootPrefix.size());
    s.size = size;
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
    zip::Writer writer;
    {
        Descriptor file(createFreeFile(name, PerformFolder, &m_archive));
        if (file.get() < 0) fail(m_archive, errno);
        // Listed as soon as it is ours: a failure or a cancel from here on trashes it.
        FileOutput.append(m_archive);
        struct stat st;
        if (::fstat(file.get(), &st) != 0) fail(m_archive, errno);
        m_archiveDevice = st.st_dev;
        m_archiveInode = st.st_ino;
        // The writer goes on with the descriptor just made: the archive stays the file whose identity was
        // taken, even when its name is replaced meanwhile.
        if (!writer.open(file.release())) throw claTaskError(m_archive.path(), writer.errorText());
    }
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
    // A stopped archive is closed whole as far as it goes; the task trashes it.
    if (!writer.close(archiveComment()) && !Stop.load())
        throw claTaskError(m_archive.path(), writer.errorText());
}

bool claTaskZip::PackFile(zip::Writer& writer, const Source& source)
{
    const Item& item = source.file;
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
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const qint64 size = qint64(st.st_size);
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(qint64(st.st_mtim.tv_sec));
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

    if (!writer.openEntry(source.entryName, modified, size, password, crc))
        throw claTaskError(m_archive.path(), writer.errorText());
    // A refusal of the writer is laid at the file when the file changed while being packed (it grew, or
    // no longer matches its CRC), otherwise at the archive.
    const auto refused = [&] {
        throw claTaskError(writer.sourceChanged() ? item.path() : m_archive.path(), writer.errorText());
    };
    // The slices go at offsets 0, 1 MiB, ... up to and including the length: a file of whole MiB ends
    // with an empty slice, an empty file is one.
    for (;;) {
        const qint64 n = readFull(fd, item, buffer, ChunkSize);
        if (password.isEmpty() && n > 0) ++Progress; // the read chunk; the first pass counted them
        if (n > 0 && !writer.write(buffer, n)) refused();
        ++Progress;
        Parent->RefreshInfo();
        if (Stop.load()) {
            writer.closeEntry();
            return false;
        }
        if (n < ChunkSize) break;
    }
    if (!writer.closeEntry()) refused();
    return true;
}

// -------------------------------------------------------------------------------------------- unpacking

void claTaskZip::Skip(const QString& entryName)
{
    m_skipped.append(entryName);
}

void claTaskZip::MakeDecodeFolder()
{
    if (!m_ownFolder) {
        m_decodeFolder = PerformFolder;
        return;
    }
    // The archive's name without its last field: "backup.2020.zip" unpacks into "backup.2020".
    const QString name = m_archive.name();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    Item folder;
    if (!createFreeFolder(App().GetUniqueFolderName(base, PerformFolder), PerformFolder, &folder))
        fail(folder, errno);
    FileOutput.append(folder);
    m_decodeFolder = folder;
}

Item claTaskZip::FolderFor(const QStringList& path, qsizetype depth)
{
    if (m_decodeFolder.isNull()) MakeDecodeFolder();
    Item folder = m_decodeFolder;
    QString key;
    for (qsizetype i = 0; i < depth; ++i) {
        if (i > 0) key += QLatin1Char('/');
        key += path.at(i);
        const auto known = m_folders.constFind(key);
        if (known != m_folders.constEnd()) {
            folder = known.value();
            continue;
        }
        // Anything already there that this step did not make (a folder of the user's, a file unpacked
        // earlier, a link) is left alone: the entries go into a folder of a free name beside it.
        Item made;
        if (!createFreeFolder(path.at(i), folder, &made)) {
            if (refusedName(errno)) return {};
            fail(made, errno);
        }
        m_folders.insert(key, made);
        if (i == 0 && m_decodeFolder == PerformFolder) {
            // A cancel trashes it, a finished run shows it.
            FileOutput.append(made);
        }
        folder = made;
    }
    return folder;
}

bool claTaskZip::AskPassword()
{
    const QString name = m_archive.name();
    for (;;) {
        claMainThreadGetPassword ask(Text("PasswordTitle", name), Text("PasswordMessage", name));
        if (ask.Cancelled() || ask.Failed() || ask.Stop || Stop.load()) {
            Stop = true;
            return false;
        }
        // A sheet closed without an answer, or confirmed empty, asks again: no encrypted entry opens
        // without a password.
        if (!ask.Password.isEmpty()) {
            Password = ask.Password;
            return true;
        }
    }
}

claTaskZip::Copied claTaskZip::CopyEntry(
    zip::Reader& reader, const zip::EntryInfo& entry, const QStringList& path)
{
    const Item folder = FolderFor(path, path.size() - 1);
    if (folder.isNull()) {
        Skip(entry.name);
        return Copied::Done;
    }
    Item file;
    Descriptor out(createFreeFile(path.last(), folder, &file));
    if (out.get() < 0) {
        if (!refusedName(errno)) fail(file, errno);
        Skip(entry.name);
        return Copied::Done;
    }
    FileOutput.append(file);

    char* buffer = m_buffer.get();
    for (;;) {
        const qint64 n = reader.read(buffer, ChunkSize);
        if (n > 0) {
            writeAll(out.get(), file, buffer, n);
            ++Progress;
            Parent->RefreshInfo();
            if (Stop.load()) return Copied::Stopped; // the partial file stays listed for the trash
            continue;
        }
        if (n == 0) break;

        // Damaged data, or a wrong password whose check byte happened to match.
        out.close();
        ::unlink(QFile::encodeName(file.path()).constData());
        FileOutput.removeAll(file);
        if (entry.encrypted() && !m_provenPasswords.contains(Password) && Password != m_lastFailedPassword) {
            m_lastFailedPassword = Password;
            return Copied::AskAgain;
        }
        Skip(entry.name);
        return Copied::Done;
    }
    ++Progress;
    Parent->RefreshInfo();
    if (entry.encrypted()) m_provenPasswords.insert(Password);

    // The time the entry carries, as any unpacker keeps it.
    const QDateTime modified = zip::fromDosDateTime(entry.dosDateTime);
    if (modified.isValid()) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = time_t(modified.toSecsSinceEpoch());
        times[1].tv_nsec = 0;
        ::futimens(out.get(), times);
    }
    closeOrFail(out, file);
    return Copied::Done;
}

bool claTaskZip::UnpackEntry(zip::Reader& reader)
{
    const zip::EntryInfo entry = reader.entry();
    const QStringList path = cleanEntryPath(entry.name);
    if (isMacFolderEntry(entry, path)) return true;
    if (path.isEmpty()) {
        Skip(entry.name);
        return true;
    }
    if (entry.isFolder()) {
        if (FolderFor(path, path.size()).isNull()) Skip(entry.name);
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
    const qint64 length = std::max<qint64>(m_archive.size(), 0);
    ProgressMaximum = (length + ChunkSize - 1) / ChunkSize;
    Status = Text("MainStatusUnpackZip");
    Parent->RefreshInfo();

    zip::Reader reader;
    if (!reader.open(m_archive.path())) throw claTaskError(m_archive.path(), Text("AppErrorNotZipArchive"));

    // An archive with one item at its top unpacks beside itself; with more, into a folder of its own.
    QSet<QString> topLevel;
    for (bool more = reader.first(); more; more = reader.next()) {
        if (Stop.load()) {
            reader.close();
            return;
        }
        const zip::EntryInfo& entry = reader.entry();
        const QStringList path = cleanEntryPath(entry.name);
        if (!path.isEmpty() && !isMacMetadata(entry, path)) topLevel.insert(path.first());
    }
    m_ownFolder = topLevel.size() >= 2;

    m_buffer = std::make_unique<char[]>(size_t(ChunkSize));
    for (bool more = reader.first(); more && !Stop.load(); more = reader.next())
        if (!UnpackEntry(reader)) break;
    if (reader.directoryDamaged() && !Stop.load()) m_skipped.append(Text("AppErrorZipRestUnreadable"));
    reader.close();
    if (Stop.load()) return;

    if (!m_skipped.isEmpty()) {
        // What could not be unpacked is told once; the archive stays where it is.
        App().Error(Text("AppErrorZipEntriesSkipped", m_archive.name(), m_skipped.join(QLatin1Char('\n'))));
        KeepInputs = true;
        return;
    }
    Parent->ReadPreferences();
    if (Parent->Preferences().MovePartsToTrash) Parent->FileTrash.append(m_archive);
}

// ------------------------------------------------------------------------------------- password sheet

claMainThreadGetPassword::claMainThreadGetPassword(const QString& title, const QString& message)
    : Title(title)
    , Message(message)
{
    Execute();
}

void claMainThreadGetPassword::Run()
{
    App().SheetTitle = Title;
    App().SheetMessage = Message;
    if (!App().hooks.askPassword) {
        // No window can ask: the archive cannot be opened.
        Stop = true;
        return;
    }
    const KavelinApp::Hooks::PasswordAnswer answer = App().hooks.askPassword();
    switch (answer.button) {
    case KavelinApp::Hooks::PasswordAnswer::Button::Action:
        Password = answer.password;
        break;
    case KavelinApp::Hooks::PasswordAnswer::Button::Cancel:
        Stop = true;
        break;
    case KavelinApp::Hooks::PasswordAnswer::Button::None:
        break;
    }
}
