#include "core/StringUtils.h"

namespace core {

namespace stringutils {

qint64 inStrReverse(qint64 start, const QString& text, const QString& find)
{
    const qint64 n = text.size();
    const qint64 m = find.size();
    if (m == 0) return 0;
    qint64 s = start == -1 ? n : start;
    if (s > n) s = n;
    // The occurrence must end at or before position s, so it can begin at index s - m at the latest.
    const qint64 latestBegin = s - m;
    // A negative index would make lastIndexOf count from the end of the text.
    if (latestBegin < 0) return 0;
    const qsizetype found = text.lastIndexOf(find, latestBegin);
    return found < 0 ? 0 : qint64(found) + 1;
}

bool isAsciiDigits(QStringView text)
{
    if (text.isEmpty()) return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

DotSplit splitAtFirstDot(QStringView name)
{
    const qsizetype dot = name.indexOf(u'.');
    if (dot < 0) return { name, QStringView() };
    return { name.left(dot), name.mid(dot) };
}

} // namespace stringutils

} // namespace core
