#include "engine/PartSeries.h"
#include "core/FreeNames.h"
#include "core/StringUtils.h"
#include "engine/RequestRules.h"
#include "engine/TaskFiles.h"
#include <QFile>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>

namespace engine {

namespace partseries {

using platform::Item;

namespace {

// What browsers put behind the name of a file while they download it.
const QLatin1String DownloadMarkers[] = {
    QLatin1String(".download"),
    QLatin1String(".part"),
    QLatin1String(".crdownload"),
};

// The field of a member of the series base: what follows base + "." up to a download marker, when that is
// a part number (three to nine ASCII digits); empty for any other name.
QStringView memberField(const QString& name, const QString& base)
{
    if (name.size() <= base.size() + 1 || !name.startsWith(base) || name.at(base.size()) != u'.') return {};
    const QStringView digits = withoutDownloadMarker(QStringView(name).mid(base.size() + 1));
    return requestrules::isGlueField(digits) ? digits : QStringView();
}

// Whether a part number is written as a series of width digits writes it: zero-padded to width, longer
// only without leading zeros (.999 is followed by .1000, .0999 by .1000).
bool fitsWidth(QStringView digits, int width)
{
    return digits.size() == width || (digits.size() > width && digits.front() != u'0');
}

// The series that the cuts of this process are writing, by the path of their base.
std::mutex g_claimsMutex;
QSet<QString> g_claims;

// The first base name from name on, counted up before its first dot, of which folder holds no part and no
// cut of this process writes any. Called with g_claimsMutex held.
QString freePartBase(const QString& name, const platform::Item& folder)
{
    const core::stringutils::DotSplit split = core::stringutils::splitAtFirstDot(name);
    QString base = split.stem.toString();
    const QString rest = split.rest.toString();
    const QSet<QString> taken = seriesIn(folder, true);
    while (taken.contains(base + rest) || g_claims.contains(folder.child(base + rest).path()))
        base = core::addOneToFileName(base);
    return base + rest;
}

} // namespace

QString partName(const QString& base, qint64 k, int width)
{
    return base + QLatin1Char('.') + QStringLiteral("%1").arg(k, width, 10, QLatin1Char('0'));
}

QStringView withoutDownloadMarker(QStringView name)
{
    for (const QLatin1String& marker : DownloadMarkers)
        if (name.endsWith(marker)) return name.chopped(marker.size());
    return name;
}

PartOfName splitPartName(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return { name, QString() };
    return { name.left(dot), name.mid(dot + 1) };
}

QString seriesOfPart(const QString& name)
{
    const PartOfName split = splitPartName(name);
    // A name that begins with its dot has no base to be a part of.
    return !split.base.isEmpty() && requestrules::isGlueField(split.number) ? split.base : QString();
}

std::optional<qint64> memberNumber(const QString& name, const QString& base, int width)
{
    const QStringView digits = memberField(name, base);
    if (digits.isEmpty() || !fitsWidth(digits, width)) return {};
    return digits.toLongLong();
}

int seriesWidth(QStringView number, const QString& base, const QStringList& names)
{
    if (!requestrules::isGlueField(number)) return 3;
    if (number.size() == 3 || number.front() == u'0') return int(number.size());
    int width = int(number.size());
    for (const QString& name : names) {
        const QStringView digits = memberField(name, base);
        if (!digits.isEmpty() && digits.size() < width) width = int(digits.size());
    }
    return width;
}

SeriesScan scanSeries(const QStringList& names, const QString& base, int width)
{
    SeriesScan scan;
    for (const QString& name : names) {
        if (const std::optional<qint64> n = memberNumber(name, base, width)) {
            scan.any = true;
            scan.highest = std::max(scan.highest, *n);
        }
    }
    return scan;
}

qint64 partCount(const SeriesScan& scan, qint64 first)
{
    qint64 count = std::max<qint64>(scan.highest, 0);
    if (first == 0) ++count;
    return count;
}

QSet<QString> seriesNamed(const QStringList& names)
{
    QSet<QString> series;
    for (const QString& name : names) {
        const QStringView stem = withoutDownloadMarker(name);
        const qsizetype dot = stem.lastIndexOf(u'.');
        if (dot < 0) continue;
        const QStringView digits = stem.mid(dot + 1);
        if (digits.size() >= 3 && core::stringutils::isAsciiDigits(digits))
            series.insert(stem.left(dot).toString());
    }
    return series;
}

QStringList folderNames(const platform::Item& folder)
{
    QStringList names;
    if (folder.isNull()) return names;
    DIR* dir = ::opendir(QFile::encodeName(folder.path()).constData());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const char* n = entry->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        names.append(QFile::decodeName(n));
    }
    ::closedir(dir);
    return names;
}

QSet<QString> seriesIn(const platform::Item& folder, bool withTemporaries)
{
    const taskfiles::Descriptor dir(folder.isNull()
            ? -1
            : ::open(QFile::encodeName(folder.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    QStringList names;
    for (const QString& listed : folderNames(folder)) {
        // A live cut's temporary stands for the part it is to become; any other file, a file of the user's
        // that merely looks like a temporary too, is a name like any other.
        const std::optional<QString> meant = taskfiles::nameOfTemporary(listed);
        if (meant && withTemporaries && taskfiles::isLiveTemporary(dir.get(), listed))
            names.append(*meant);
        else
            names.append(listed);
    }
    return seriesNamed(names);
}

bool isDownloading(int dir, const QByteArray& part)
{
    struct stat st;
    for (const QLatin1String& marker : DownloadMarkers)
        if (::fstatat(dir, (part + marker.data()).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    return false;
}

bool isDownloading(const platform::Item& part)
{
    return isDownloading(AT_FDCWD, QFile::encodeName(part.path()));
}

qint64 firstPartNumber(const platform::Item& folder, const QString& base, int width)
{
    const platform::Item zeroPart = folder.child(partName(base, 0, width));
    return zeroPart.exists() || isDownloading(zeroPart) ? 0 : 1;
}

QString uniquePartBase(const QString& name, const platform::Item& folder)
{
    std::lock_guard lock(g_claimsMutex);
    return freePartBase(name, folder);
}

QString SeriesClaim::take(const QString& name, const platform::Item& folder)
{
    std::lock_guard lock(g_claimsMutex);
    g_claims.remove(m_path);
    const QString base = freePartBase(name, folder);
    m_path = folder.child(base).path();
    g_claims.insert(m_path);
    return base;
}

void SeriesClaim::release()
{
    std::lock_guard lock(g_claimsMutex);
    g_claims.remove(m_path);
    m_path.clear();
}

} // namespace partseries

} // namespace engine
