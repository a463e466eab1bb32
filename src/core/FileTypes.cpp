#include "core/FileTypes.h"
#include "core/StringUtils.h"

namespace {

FileType makeUnknown()
{
    FileType t;
    t.Name = QStringLiteral("Unknown");
    return t;
}

FileType makePart()
{
    FileType t;
    t.Name = QStringLiteral("Kavelin Part");
    // The declared list stops at .050; the cutter goes on beyond it, which IsPartFileName allows for.
    for (int i = 0; i <= 50; ++i)
        t.Extensions.append(QStringLiteral(".%1").arg(i, 3, 10, QLatin1Char('0')));
    // Our own type: claiming application/octet-stream would claim every file on the desktop.
    t.MimeType = QStringLiteral("application/x-kavelin-part");
    return t;
}

FileType makeZip()
{
    FileType t;
    t.Name = QStringLiteral("Zip Archive");
    t.Extensions = { QStringLiteral(".zip") };
    t.MimeType = QStringLiteral("application/zip");
    return t;
}

} // namespace

bool FileType::matches(const QString& fileName) const
{
    if (Extensions.isEmpty()) return true;
    for (const QString& extension : Extensions)
        if (fileName.endsWith(extension, Qt::CaseSensitive)) return true;
    return false;
}

QStringList FileType::nameFilters() const
{
    if (Extensions.isEmpty()) return { QStringLiteral("*") };
    QStringList filters;
    filters.reserve(Extensions.size());
    for (const QString& extension : Extensions)
        filters.append(QLatin1Char('*') + extension);
    return filters;
}

namespace FileTypes {

const FileType& Unknown()
{
    static const FileType type = makeUnknown();
    return type;
}

const FileType& PartFile()
{
    static const FileType type = makePart();
    return type;
}

const FileType& Zip()
{
    static const FileType type = makeZip();
    return type;
}

QList<FileType> All()
{
    return { Unknown(), PartFile(), Zip() };
}

bool IsPartFileName(const platform::Item& file)
{
    const QString name = file.name();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Without a base before the number there is no name to glue the parts into.
    if (dot <= 0) return false;
    const QStringView number = QStringView(name).mid(dot + 1);
    if (!StringUtils::IsAsciiDigits(number)) return false;
    if (number.size() == 3) return true;
    if (number.size() < 3) return false;
    // The cutter writes four digits only after .999, so a longer number without that part beside it is
    // somebody else's numbering (a log rotation, a date).
    return file.parent().child(name.left(dot) + QStringLiteral(".999")).exists();
}

} // namespace FileTypes
