#pragma once
// Packs the step's input items (files and whole folders) into one new zip archive (Encode), or unpacks
// one zip archive into the output folder (Decode), asking the user for its password when an entry is
// encrypted. Packing is in ZipPack.cpp, unpacking in ZipUnpack.cpp; what an entry's name allows is
// engine/ZipEntryNames.h.
#include "core/FreeNames.h"
#include "core/MainThreadExecutor.h"
#include "engine/TaskStep.h"
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace engine {

namespace taskfiles {
class PendingFile;
}

} // namespace engine

namespace platform::zip {
class Writer;
class Reader;
struct EntryInfo;
} // namespace platform::zip

namespace engine {

class ZipStep : public TaskStep {
public:
    using TaskStep::TaskStep;
    ~ZipStep() override;

    // Packing: set by the request (empty: no encryption). Unpacking: starts empty and receives what the
    // user types.
    QString archivePassword;

    // How many names the step's free-name searches have tested: about one per entry whose name was
    // taken, however many entries share that name.
    qint64 freeNameLookups() const { return m_names.lookups; }

protected:
    void decode() override; // unpack
    void encode() override; // pack

private:
    // Packing. A file that goes into the archive, found before anything is packed so that the progress
    // bar knows the whole amount. Its path below the zip root ("/" between the names, which is also its
    // entry name) lies in m_sourceNames as UTF-8: a tree of a quarter of a million files must not cost a
    // string or two per file while it waits to be packed.
    struct Source {
        qint64 size = 0;
        qsizetype nameAt = 0;
        qsizetype nameLength = 0;
    };
    void collectInput(const platform::Item& input);
    void collectFolder(const platform::Item& folder);
    void collectItem(const platform::Item& item, bool followLink);
    void addSource(const platform::Item& item, qint64 size, dev_t device, ino_t inode);
    // Makes the archive's file under a temporary name in the output folder, held open by held, and returns
    // the name it is meant to get; empty when the step was stopped while a free one was looked for.
    QString createArchive(taskfiles::HeldFile& held);
    // Finds every file to pack, and so the progress bar's whole amount.
    void collectSources();
    // Gives the whole archive its name, or the next free one; false when the step was stopped meanwhile.
    bool nameArchive(taskfiles::HeldFile& held, const QString& meant);
    // Adds one file to the archive; false when the step was stopped on the way.
    bool packFile(platform::zip::Writer& writer, const Source& source);
    // The descriptor of a file to pack, or -1 when it stays out of the archive (it cannot be read, is no
    // longer a regular file, or is the archive itself); st receives what it is.
    int openSource(const platform::Item& item, struct stat* st);
    // The CRC of the whole file, which an encrypted entry's header carries; false when stopped.
    bool sourceCrc(int fd, const platform::Item& item, quint32* crc);
    // Writes the file of size bytes into the entry opened for it; readBefore: a first pass has read it
    // (and counted its chunks). False when stopped.
    bool writeSource(
        platform::zip::Writer& writer, int fd, const platform::Item& item, qint64 size, bool readBefore);
    // Notes an item that stays out of the archive, for the one message at the end.
    void reportUnreadable(const QString& display);

    platform::Item m_archive; // the archive being written or read
    dev_t m_archiveDevice = 0; // packing: the archive's own file, never packed into itself
    ino_t m_archiveInode = 0;
    QString m_rootPrefix; // packing: the zip root's path with its trailing "/"
    std::vector<Source> m_sources;
    QByteArray m_sourceNames; // the sources' entry names, one after the other
    QStringList m_leftOut; // packing: what could not be read

    // Unpacking. The output tree is walked by descriptors: every folder the step makes is reached from
    // the output folder's descriptor through folders opened without following links, so nothing is
    // written through a link, whatever is renamed or replaced on disk meanwhile.
    struct Folder {
        qsizetype parent = -1; // index in m_tree; -1 for the output folder itself
        QString wanted; // the name the archive asks for
        QString name; // the name it was made with (counted on when the wanted one was taken)
        // What its free-name searches call it: its place in the tree, as its name may change when it is
        // made anew.
        QString key;
        qsizetype pathBytes = 0; // length of its whole path
        int fd = -1; // an O_PATH descriptor while it is open
        dev_t device = 0; // what it is, to know it again when it is opened anew
        ino_t inode = 0;
        quint64 lastUse = 0;
        bool kept = false; // holds something unpacked, or is a folder entry of the archive
    };
    // Throws when the archive cannot be read or is no zip archive.
    void openArchive(platform::zip::Reader& reader);
    // A first pass over the entries: the bar's whole amount, whether they go into a folder of their own,
    // and whether the disk has room for them. False when the step was stopped on the way.
    bool surveyArchive(platform::zip::Reader& reader);
    // Tells what could not be unpacked, and decides whether the archive may go to the trash.
    void endUnpack(bool restUnreadable);
    // Skipped: passed over, and noted for the message at the end.
    enum class Copied { Done, Skipped, Stopped, AskAgain };
    // Unpacks the reader's current entry; false when the step was stopped on the way.
    bool unpackEntry(platform::zip::Reader& reader);
    // Makes the folders of a folder entry; false when the step was stopped on the way.
    bool unpackFolder(const platform::zip::EntryInfo& entry, const QStringList& path);
    Copied copyEntry(
        platform::zip::Reader& reader, const platform::zip::EntryInfo& entry, const QStringList& path);
    // Writes the data of the opened entry into out, made for wanted in the folder of the tree; Done when
    // all of it is there.
    Copied writeEntryData(platform::zip::Reader& reader, const platform::zip::EntryInfo& entry,
        taskfiles::PendingFile& out, qsizetype folder, const QString& wanted);
    // Names the unpacked file wanted, or the next free name beside what is there.
    Copied nameEntryFile(taskfiles::PendingFile& out, qsizetype folder, int folderFd, const QString& wanted,
        const QByteArray& wantedBytes, const QString& entryName);
    // Opens the output folder, and makes the folder named after the archive when the entries go there.
    void openRoot();
    // The folder for the first depth names of path, made as needed; -1 when the file system refuses a
    // name (the entry is skipped).
    qsizetype folderFor(const QStringList& path, qsizetype depth);
    // Makes a folder of a free name like wanted in the folder parent; -1 with errno for a refused name.
    qsizetype makeFolder(qsizetype parent, const QString& wanted);
    // The open descriptor of a folder of the tree. A folder that is no longer where the step made it (or
    // another item has taken its name) is made anew under a free name when remake is set; otherwise -1.
    int openFolderAt(qsizetype index, bool remake = true);
    void rememberOpen(qsizetype index, int fd);
    void closeFolders();
    QString pathOf(qsizetype index) const;
    QString folderKey(qsizetype index) const;
    void markKept(qsizetype index);
    // Removes the folders made only for entries that were skipped, deepest first.
    void removeUnkeptFolders();
    // Asks for the archive's password until the user gives one or cancels; false when cancelled.
    bool askPassword();
    // The step's message about what it could not take, shown by the task's host while the worker waits.
    void showError(const QString& explanation);
    Copied skip(const QString& entryName);
    // Tells the task's observer, if it has one, that the entry is about to be packed or unpacked.
    void entryStarted(const QString& name);

    bool m_ownFolder = false; // the entries go into a new folder named after the archive
    qsizetype m_root = -1; // where the entries go, in m_tree; -1 until the first one is unpacked
    std::vector<Folder> m_tree; // [0] is the output folder, held open for the whole run
    std::vector<qsizetype>
        m_open; // the folders of the tree whose descriptor is open, the output folder aside
    quint64 m_useClock = 0;
    QHash<QString, qsizetype> m_folders; // cleaned archive folder path -> the folder made for it
    core::FreeNameMemo m_names; // where the free-name counting stopped, per folder and name
    bool m_madeSomething = false; // a file or a folder entry of the archive was unpacked
    QStringList m_skipped; // entries passed over or damaged, for the one message at the end
    QSet<QString> m_provenPasswords; // passwords that have unpacked an entry of this archive
    QString m_lastFailedPassword; // the password whose last use ended in damaged data
    std::unique_ptr<char[]> m_buffer; // one chunk
    qint64 m_entryProgress = 0; // unpacking: the progress before the entry being unpacked
};

} // namespace engine
