#include "core/ByteText.h"
#include "core/Multilingual.h"
#include <cmath>

namespace core {

QString formatByteNumber(double value, const QLocale& locale)
{
    // Beyond this the tenths no longer fit a 64-bit count; no byte count gets there.
    if (!std::isfinite(value) || std::fabs(value) >= 1e17) return locale.toString(value, 'f', 0);
    // Round once, then decide from the rounded tenths, so 1023.96 becomes "1,024" and not "1,024.0".
    const qint64 tenths = std::llround(value * 10.0);
    if (tenths % 10 == 0) return locale.toString(qlonglong(tenths / 10));
    return locale.toString(double(tenths) / 10.0, 'f', 1);
}

QString formatByteString(qint64 bytes)
{
    constexpr qint64 KiB = 1024;
    constexpr qint64 MiB = KiB * 1024;
    constexpr qint64 GiB = MiB * 1024;
    const double value = double(bytes);
    if (bytes >= GiB)
        return multilingual::getString(
            QStringLiteral("AppGB"), formatByteNumber(value / 1024.0 / 1024.0 / 1024.0, QLocale::system()));
    if (bytes >= MiB)
        return multilingual::getString(
            QStringLiteral("AppMB"), formatByteNumber(value / 1024.0 / 1024.0, QLocale::system()));
    if (bytes > KiB)
        return multilingual::getString(
            QStringLiteral("AppKB"), formatByteNumber(value / 1024.0, QLocale::system()));
    return multilingual::getString(QStringLiteral("AppBytes"), QLocale::system().toString(bytes));
}

} // namespace core
