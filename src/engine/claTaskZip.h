#pragma once
// Packs the step's input items (files and whole folders) into one new zip archive (Encode), or unpacks
// one zip archive into the output folder (Decode), asking the user for its password when an entry is
// encrypted.
#include "claMainThreadExecutor.h"
#include "claTaskStep.h"
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <sys/types.h>
#include <vector>

namespace platform::zip {
class Writer;
class Reader;
struct EntryInfo;
} // namespace platform::zip

class claTaskZip : public claTaskStep {
public:
    using claTaskStep::claTaskStep;
    ~claTaskZip() override;

    // Packing: set by the request (empty: no encryption). Unpacking: starts empty and receives what the
    // user types.
    QString Password;

protected:
    void Event_Decode() override; // unpack
    void Event_Encode() override; // pack

private:
    // Packing. A file that goes into the archive, found before anything is packed so that the progress
    // bar knows the whole amount.
    struct Source {
        Item file; // what is read: a link inside a folder is read through
        QString entryName; // its path below the zip root, "/" between the names
        qint64 size = 0;
    };
    void CollectInput(const Item& input);
    void CollectFolder(const Item& folder);
    void CollectItem(const Item& item, bool followLink);
    void AddSource(const Item& item, qint64 size, dev_t device, ino_t inode);
    // Adds one file to the archive; false when the step was stopped on the way.
    bool PackFile(platform::zip::Writer& writer, const Source& source);
    // Reports an item that stays out of the archive; the worker waits for the message.
    void ReportUnreadable(const QString& display);

    Item m_archive; // the archive being written or read
    dev_t m_archiveDevice = 0; // packing: the archive's own file, never packed into itself
    ino_t m_archiveInode = 0;
    QString m_rootPrefix; // packing: the zip root's path with its trailing "/"
    std::vector<Source> m_sources;

    // Unpacking.
    enum class Copied { Done, Stopped, AskAgain };
    // Unpacks the reader's current entry; false when the step was stopped on the way.
    bool UnpackEntry(platform::zip::Reader& reader);
    Copied CopyEntry(
        platform::zip::Reader& reader, const platform::zip::EntryInfo& entry, const QStringList& path);
    // The real folder for the first depth names of path, made as needed; null when the file system
    // refuses a name.
    Item FolderFor(const QStringList& path, qsizetype depth);
    void MakeDecodeFolder();
    // Asks for the archive's password until the user gives one or cancels; false when cancelled.
    bool AskPassword();
    void Skip(const QString& entryName);

    bool m_ownFolder = false; // the entries go into a new folder named after the archive
    Item m_decodeFolder; // where the entries go; null until the first one is unpacked
    QHash<QString, Item> m_folders; // cleaned archive folder path -> the real folder made for it
    QStringList m_skipped; // entries passed over or damaged, for the one message at the end
    QSet<QString> m_provenPasswords; // passwords that have unpacked an entry of this archive
    QString m_lastFailedPassword; // the password whose last use ended in damaged data
    std::unique_ptr<char[]> m_buffer; // one chunk
};

// Asks the user, on the main thread, for the password of an archive while the worker waits. The texts
// travel with the request; the sheet's shared texts are set on the main thread just before it opens.
class claMainThreadGetPassword final : public claMainThreadExecutor {
public:
    claMainThreadGetPassword(const QString& title, const QString& message);

    QString Password; // what the user typed, when the sheet was confirmed
    bool Stop = false; // the user cancelled the sheet (also when the program is quitting)

protected:
    void Run() override;

private:
    QString Title;
    QString Message;
};
