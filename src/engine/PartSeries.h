#pragma once
// The rules of a series of part files: raw slices named name.001, name.002, ... with at least three digits
// (.1000 follows .999); a series may also start at .000, and may be numbered with more digits from the
// start (split -a 4 writes name.0001, name.0002, ...). A part that a browser still downloads, under its
// name with a download marker behind it, already counts as the part it will become.
#include "platform/Item.h"
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace engine {

namespace partseries {

// The largest part number: nine digits (requestrules::isGlueField), far below any counter's limit.
constexpr qint64 MaxPartNumber = 999999999;

// The name of part k of base, its number written with at least width digits: "base.001" ... "base.999",
// "base.1000"; with width 4 "base.0001".
QString partName(const QString& base, qint64 k, int width = 3);

// name without the marker a browser puts behind a file it still downloads (".part", ...).
QStringView withoutDownloadMarker(QStringView name);

// A file name split at its last dot: the series base and what may be a part number ("" without a dot).
struct PartOfName {
    QString base;
    QString number;
};
PartOfName splitPartName(const QString& name);
// The base of the series whose part name is (data.001: data); empty when name is no part name.
QString seriesOfPart(const QString& name);

// The number of a member of the series base whose numbers have width digits, maybe followed by a download
// marker; none for any other name.
std::optional<qint64> memberNumber(const QString& name, const QString& base, int width);

// The width of the numbers of the series base that the part numbered number belongs to, among the names
// of its folder. Leading zeros tell it (.0001: four). Without them a number of four or more digits may
// continue a series of fewer: the series' width is then that of the shortest number of its kind there
// (.1000 beside .999 belongs to a series of three digits, beside .0999 to one of four).
int seriesWidth(QStringView number, const QString& base, const QStringList& names);

// What a folder's names hold of the series base with width digits: whether any member, and the highest
// number (-1 without members).
struct SeriesScan {
    bool any = false;
    qint64 highest = -1;
};
SeriesScan scanSeries(const QStringList& names, const QString& base, int width);

// How many parts a series that starts at first (0 or 1) holds up to the highest member scanned.
qint64 partCount(const SeriesScan& scan, qint64 first);

// The bases of the series that names hold parts of: three or more digits after the last dot, download
// markers left aside. Any number of digits counts: a cut keeps clear of whatever a glue might take for its
// series.
QSet<QString> seriesNamed(const QStringList& names);

// The names in folder, hidden ones included; none when it cannot be read.
QStringList folderNames(const platform::Item& folder);

// The series of which folder holds parts (seriesNamed); with temporaries, also those that runs still
// alive are writing there under hidden names. Any other file counts under its own name: a killed run's
// temporary, or a file of the user's that looks like one, is no part of a series.
QSet<QString> seriesIn(const platform::Item& folder, bool withTemporaries);

// Whether a browser is still downloading the part named part in the folder open at dir (AT_FDCWD: part is
// a path): a file of its name with a download marker stands beside it.
bool isDownloading(int dir, const QByteArray& part);
bool isDownloading(const platform::Item& part);

// The number a series in folder starts at: 0 when its part .000 is there (or downloading), else 1.
qint64 firstPartNumber(const platform::Item& folder, const QString& base, int width);

// The base name for the parts of a file called name in folder: counted up before the first "." while the
// folder holds any part of that base (three or more digits, downloads included, and the hidden temporaries
// of runs still alive) or a cut of this process writes one.
QString uniquePartBase(const QString& name, const platform::Item& folder);

// The series a cut writes, claimed for it from the moment it is chosen until the cut ends: its parts get
// names only when whole, part 1 only at the end, and until then only this tells another cut of the process
// to keep clear of them.
class SeriesClaim {
public:
    SeriesClaim() = default;
    ~SeriesClaim() { release(); }
    SeriesClaim(const SeriesClaim&) = delete;
    SeriesClaim& operator=(const SeriesClaim&) = delete;

    // Gives up the series claimed so far and claims the first free one in folder from name on, counted up
    // before its first "."; answers its base.
    QString take(const QString& name, const platform::Item& folder);
    void release();

private:
    QString m_path;
};

} // namespace partseries

} // namespace engine
