#pragma once
#include <QString>

namespace core {

namespace stringutils {
// Position (from 1) where the last occurrence of find that ends at or before start begins; 0 when none.
// start -1 searches from the end.
qint64 inStrReverse(qint64 start, const QString& text, const QString& find);
// Whether text is one or more of the ASCII digits 0-9 (digits of other scripts do not count).
bool isAsciiDigits(QStringView text);

// A name split at its first dot, where a name's counter goes and a number's whole part ends: "movie.tar.gz"
// is "movie" and ".tar.gz". Without a dot the whole name is the stem and the rest is empty. Views of name.
struct DotSplit {
    QStringView stem;
    QStringView rest; // the dot and all after it
};
DotSplit splitAtFirstDot(QStringView name);
} // namespace stringutils

} // namespace core
