#pragma once
// The number part of a size text, kept apart from the language lookup so it can be checked on its own.
#include <QLocale>
#include <QString>

// Grouped with the locale's separators, rounded to one decimal, the decimal shown only when it is not zero.
QString FormatByteNumber(double value, const QLocale& locale);
