#pragma once
// Size texts: the number part kept apart from the language lookup so it can be checked on its own.
#include <QLocale>
#include <QString>

namespace core {

// Grouped with the locale's separators, rounded to one decimal, the decimal shown only when it is not zero.
QString formatByteNumber(double value, const QLocale& locale);

// A size for the user in the language's units: bytes up to 1 KB, then KB, MB or GB with one decimal at
// most, in the system locale's number format.
QString formatByteString(qint64 bytes);

} // namespace core
