#pragma once
// What an unpack makes of an archive's entries from their names alone, before anything is made on disk:
// which names are passed over, how the others are made safe to create below the output folder, which
// lengths the file system takes, and what the archive holds at its top.
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVarLengthArray>

namespace platform::zip {
struct EntryInfo;
}

namespace engine {

// The names of an entry's path as they may be made below the output folder: "/" is the only separator;
// empty, "." and ".." names go, and so does a drive at the front ("C:"). Views into name; empty when
// nothing is left.
using EntryPathViews = QVarLengthArray<QStringView, 16>;
EntryPathViews safeEntryPath(const QString& name);
// The same names as strings of their own (the name itself when it is the whole path).
QStringList entryPathNames(const QString& name, const EntryPathViews& path);

enum class EntryName {
    Ignored, // a Mac's resource fork: passed over without a word
    Refused, // passed over and told: nothing is left of it, or a NUL would end it early on disk
    Usable,
};
// path: safeEntryPath(entry.name).
EntryName judgeEntryName(const platform::zip::EntryInfo& entry, const EntryPathViews& path);

// Finder's own files, unpacked like the others but of no weight when the archive's top level is counted.
bool isMacMetadata(const EntryPathViews& path);

// Whether path, below a folder whose own path is folderBytes long, stays shorter than PATH_MAX: a longer
// one could be made through descriptors, but no other program (the file manager, the trash, a shell)
// could open it by its path afterwards.
bool pathFits(qsizetype folderBytes, const EntryPathViews& path);
bool pathFits(qsizetype folderBytes, const QString& name);
// Whether a name, in the file system's encoding, is short enough for any file system to take.
bool nameFits(const QByteArray& encodedName);

// What an entry counts for on an unpack's progress bar: the part of the archive it takes up, its data and
// (about) the header in front of it, so that entries without data count too. The size of a damaged entry
// may be anything: the sums stop at the largest number.
qint64 progressWeight(const platform::zip::EntryInfo& entry);
qint64 addCapped(qint64 a, qint64 b);

// What a first pass over the entries learns before anything is unpacked.
class ArchiveSurvey {
public:
    void add(const platform::zip::EntryInfo& entry);

    // An archive with one item at its top unpacks beside itself; with more, into a folder of its own.
    bool needsOwnFolder() const { return m_topLevel.size() >= 2; }
    // What the files say they hold, for the free space the unpack needs.
    qint64 unpackedBytes() const { return m_unpackedBytes; }
    // The sum of the entries' progress weights.
    qint64 progressMaximum() const { return m_progressMaximum; }

private:
    QSet<QString> m_topLevel;
    QString m_lastTop;
    qint64 m_unpackedBytes = 0;
    qint64 m_progressMaximum = 0;
};

} // namespace engine
