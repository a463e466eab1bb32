#include "core/FileTypes.h"
#include "core/StringUtils.h"

namespace core {

namespace {

FileType makeUnknown()
{
    FileType t;
    t.name = QStringLiteral("Unknown");
    return t;
}

FileType makePart()
{
    FileType t;
    t.name = QStringLiteral("Kavelin Part");
    // The declared list stops at .050; the cutter goes on beyond it, which isPartFileName allows for.
    for (int i = 0; i <= 50; ++i)
        t.extensions.append(QStringLiteral(".%1").arg(i, 3, 10, QLatin1Char('0')));
    // Our own type: claiming application/octet-stream would claim every file on the desktop.
    t.mimeType = QStringLiteral("application/x-kavelin-part");
    return t;
}

FileType makeZip()
{
    FileType t;
    t.name = QStringLiteral("Zip Archive");
    t.extensions = { QStringLiteral(".zip") };
    t.mimeType = QStringLiteral("application/zip");
    return t;
}

} // namespace

bool FileType::matches(const QString& fileName) const
{
    if (extensions.isEmpty()) return true;
    for (const QString& extension : extensions)
        if (fileName.endsWith(extension, Qt::CaseSensitive)) return true;
    return false;
}

QStringList FileType::nameFilters() const
{
    if (extensions.isEmpty()) return { QStringLiteral("*") };
    QStringList filters;
    filters.reserve(extensions.size());
    for (const QString& extension : extensions)
        filters.append(QLatin1Char('*') + extension);
    return filters;
}

namespace filetypes {

const FileType& unknown()
{
    static const FileType type = makeUnknown();
    return type;
}

const FileType& partFile()
{
    static const FileType type = makePart();
    return type;
}

const FileType& zip()
{
    static const FileType type = makeZip();
    return type;
}

QList<FileType> all()
{
    return { unknown(), partFile(), zip() };
}

bool isPartFileName(const platform::Item& file)
{
    const QString name = file.name();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Without a base before the number there is no name to glue the parts into.
    if (dot <= 0) return false;
    const QStringView number = QStringView(name).mid(dot + 1);
    if (!stringutils::isAsciiDigits(number)) return false;
    if (number.size() == 3) return true;
    if (number.size() < 3) return false;
    // The cutter writes four digits only after .999, so a longer number without that part beside it is
    // somebody else's numbering (a log rotation, a date).
    return file.parent().child(name.left(dot) + QStringLiteral(".999")).exists();
}

} // namespace filetypes

} // namespace core
