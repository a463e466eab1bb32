#pragma once
#include <QString>

namespace StringUtils {
// Position (from 1) where the last occurrence of find that ends at or before start begins; 0 when none.
// start -1 searches from the end.
qint64 InStrReverse(qint64 start, const QString& text, const QString& find);
// Whether text is one or more of the ASCII digits 0-9 (digits of other scripts do not count).
bool IsAsciiDigits(QStringView text);
} // namespace StringUtils
