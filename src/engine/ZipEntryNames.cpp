#include "engine/ZipEntryNames.h"
#include "platform/Zip.h"
#include <QFile>
#include <algorithm>
#include <climits>

namespace engine {

namespace {

// How long a name is in the file system's encoding; most names are ASCII, counted without making them.
qsizetype encodedSize(QStringView name)
{
    for (const QChar c : name)
        if (c.unicode() >= 0x80) return QFile::encodeName(name.toString()).size();
    return name.size();
}

// Entries under a top folder named exactly "__MACOSX" hold the resource forks of a Mac, nothing of the
// archive's own content. A name that merely begins the same way ("__MACOSX_notes.txt", "__MACOSX2/x") is
// the user's own: leaving it out would lose it without a word once the archive goes to the trash.
bool isMacForkEntry(const EntryPathViews& path)
{
    return !path.isEmpty() && path.first() == QLatin1String("__MACOSX");
}

} // namespace

EntryPathViews safeEntryPath(const QString& name)
{
    EntryPathViews path;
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

QStringList entryPathNames(const QString& name, const EntryPathViews& path)
{
    QStringList names;
    names.reserve(path.size());
    for (const QStringView component : path)
        names.append(component.size() == name.size() ? name : component.toString());
    return names;
}

EntryName judgeEntryName(const platform::zip::EntryInfo& entry, const EntryPathViews& path)
{
    if (isMacForkEntry(path)) return EntryName::Ignored;
    if (path.isEmpty()) return EntryName::Refused;
    // A NUL would end the name early on the way to the file system, and the entry would land under some
    // other name.
    if (entry.name.contains(QChar(0)) || entry.rawName.contains('\0')) return EntryName::Refused;
    return EntryName::Usable;
}

bool isMacMetadata(const EntryPathViews& path)
{
    if (isMacForkEntry(path)) return true;
    if (path.isEmpty()) return false;
    const QStringView last = path.last();
    return last == QLatin1String(".DS_Store") || last.startsWith(QLatin1String("._"));
}

bool pathFits(qsizetype folderBytes, const EntryPathViews& path)
{
    qsizetype bytes = folderBytes;
    for (const QStringView name : path)
        bytes += 1 + encodedSize(name);
    return bytes < PATH_MAX;
}

bool pathFits(qsizetype folderBytes, const QString& name)
{
    return folderBytes + 1 + QFile::encodeName(name).size() < PATH_MAX;
}

bool nameFits(const QByteArray& encodedName)
{
    return encodedName.size() <= NAME_MAX;
}

qint64 progressWeight(const platform::zip::EntryInfo& entry)
{
    return qint64(std::min<quint64>(entry.compressedSize, quint64(LLONG_MAX) / 2)) + 30
        + entry.rawName.size();
}

qint64 addCapped(qint64 a, qint64 b)
{
    return a > LLONG_MAX - b ? LLONG_MAX : a + b;
}

void ArchiveSurvey::add(const platform::zip::EntryInfo& entry)
{
    const EntryPathViews path = safeEntryPath(entry.name);
    // Entries of one folder follow one another: most share the top name of the one before.
    if (!path.isEmpty() && !isMacMetadata(path) && path.first() != m_lastTop) {
        m_lastTop = path.first().toString();
        m_topLevel.insert(m_lastTop);
    }
    if (!entry.isFolder() && !entry.isSymLink() && !isMacForkEntry(path))
        m_unpackedBytes = entry.size > quint64(LLONG_MAX - m_unpackedBytes)
            ? LLONG_MAX
            : m_unpackedBytes + qint64(entry.size);
    m_progressMaximum = addCapped(m_progressMaximum, progressWeight(entry));
}

} // namespace engine
