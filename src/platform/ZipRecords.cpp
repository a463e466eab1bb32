#include "platform/ZipRecords.h"

#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <unistd.h>

#include <zlib.h>

namespace platform {

namespace zip {

namespace {

// Code page 437, the encoding of names written without the UTF-8 flag: bytes 0x80..0xFF.
// clang-format off
constexpr char16_t Cp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

QString fromCp437(const QByteArray& raw)
{
    QString s;
    s.reserve(raw.size());
    for (char ch : raw) {
        const auto b = static_cast<unsigned char>(ch);
        s.append(b < 0x80 ? QChar(b) : QChar(Cp437High[b - 0x80]));
    }
    return s;
}

QString decodeName(const QByteArray& raw, bool utf8Flag)
{
    // Most names are ASCII, which reads the same in UTF-8 and CP437: no decoder needs to be set up for them.
    if (std::all_of(raw.begin(), raw.end(), [](char c) { return quint8(c) < 0x80; }))
        return QString::fromLatin1(raw);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString s = utf8(raw);
    if (utf8Flag || !utf8.hasError()) return s;
    return fromCp437(raw);
}

// Calls f(id, data, length) for each complete block of an extra field; a block that runs past the end
// ends the walk.
template <typename F> void forEachExtra(const unsigned char* p, size_t length, F f)
{
    for (size_t at = 0; at + 4 <= length;) {
        const quint16 id = u16(p + at);
        const size_t size = u16(p + at + 2);
        if (size > length - at - 4) return;
        f(id, p + at + 4, size);
        at += 4 + size;
    }
}

// A 32-bit Unix time of an extra field. Info-ZIP's rule: a value with the top bit set is a time after
// 2038 when the entry's DOS date says so, else one before 1970.
qint64 unixSeconds(quint32 value, quint32 dos)
{
    if (!(value & 0x80000000u)) return qint64(value);
    const bool dosAfter2038 = (dos >> 25) >= 2038 - 1980;
    return dosAfter2038 ? qint64(value) : qint64(qint32(value));
}

// The modification time of an NTFS extra field (0x000a): reserved, then attributes, of which tag 1
// holds the modification, access and creation times.
std::optional<qint64> ntfsMilliseconds(const unsigned char* d, size_t size)
{
    std::optional<qint64> time;
    for (size_t at = 4; at + 4 <= size;) {
        const quint16 tag = u16(d + at);
        const size_t tagSize = u16(d + at + 2);
        if (tagSize > size - at - 4) break;
        if (tag == 1 && tagSize >= 24) {
            const quint64 ticks = u64(d + at + 4); // 100 ns since 1601-01-01 UTC
            if (ticks != 0 && ticks <= quint64(std::numeric_limits<qint64>::max()))
                time = qint64(ticks / 10000) - 11644473600000LL;
        }
        at += 4 + tagSize;
    }
    return time;
}

// When the content was last changed, from the extra fields of the central record: the extended timestamp
// (0x5455) first, then NTFS times (0x000a), then the Info-ZIP (0x5855) and PKWARE (0x000d) Unix fields;
// the DOS time as local time when none tells.
QDateTime modificationTime(const unsigned char* extra, size_t length, quint32 dos)
{
    std::optional<qint64> extended, ntfs, infoZipUnix, pkwareUnix; // milliseconds since 1970 UTC
    forEachExtra(extra, length, [&](quint16 id, const unsigned char* d, size_t size) {
        switch (id) {
        case 0x5455:
            if (size >= 5 && (d[0] & 1)) extended = unixSeconds(u32(d + 1), dos) * 1000;
            break;
        case 0x000a:
            if (const auto t = ntfsMilliseconds(d, size)) ntfs = t;
            break;
        case 0x5855:
            if (size >= 8) infoZipUnix = unixSeconds(u32(d + 4), dos) * 1000;
            break;
        case 0x000d:
            if (size >= 8) pkwareUnix = unixSeconds(u32(d + 4), dos) * 1000;
            break;
        }
    });
    // In UTC: the same instant, and no look at the time zone's rules for every entry of the archive.
    for (const auto& t : { extended, ntfs, infoZipUnix, pkwareUnix })
        if (t) return QDateTime::fromMSecsSinceEpoch(*t, Qt::UTC);
    return fromDosDateTime(dos);
}

void put16(QByteArray& b, quint64 v)
{
    char c[2];
    qToLittleEndian<quint16>(quint16(v), c);
    b.append(c, 2);
}
void put32(QByteArray& b, quint64 v)
{
    char c[4];
    qToLittleEndian<quint32>(quint32(v), c);
    b.append(c, 4);
}
void put64(QByteArray& b, quint64 v)
{
    char c[8];
    qToLittleEndian<quint64>(v, c);
    b.append(c, 8);
}

// "Made by" and "needed to extract": version 2.0, or 4.5 for Zip64 values.
quint16 versionFor(bool zip64)
{
    return zip64 ? 45 : 20;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Reading

Central centralFields(const unsigned char* p)
{
    Central c;
    c.versionMadeBy = u16(p + 4);
    c.flags = u16(p + 8);
    c.method = u16(p + 10);
    c.dos = (quint32(u16(p + 14)) << 16) | u16(p + 12);
    c.crc = u32(p + 16);
    c.compressedSize = u32(p + 20);
    c.size = u32(p + 24);
    c.nameLength = u16(p + 28);
    c.extraLength = u16(p + 30);
    c.commentLength = u16(p + 32);
    c.externalAttributes = u32(p + 38);
    c.localOffset = u32(p + 42);
    return c;
}

// The Zip64 extended information holds the 64-bit values of the fields whose 32-bit value is "unknown",
// in this order.
void applyZip64(Central& c, const unsigned char* record)
{
    forEachExtra(c.extra(record), c.extraLength, [&](quint16 id, const unsigned char* d, size_t size) {
        if (id != 0x0001) return;
        size_t p = 0;
        auto take = [&](quint64& value) {
            if (value != Unknown32 || p + 8 > size) return;
            value = u64(d + p);
            p += 8;
        };
        take(c.size);
        take(c.compressedSize);
        take(c.localOffset);
    });
}

EntryInfo entryInfo(const Central& c, const unsigned char* p)
{
    EntryInfo e;
    e.rawName = QByteArray(reinterpret_cast<const char*>(p + CentralSize), c.nameLength);
    e.flags = c.flags;
    e.name = decodeName(e.rawName, e.flags & 0x0800);
    e.method = c.method;
    e.crc = c.crc;
    e.compressedSize = c.compressedSize;
    e.size = c.size;
    e.dosDateTime = c.dos;
    e.versionMadeBy = c.versionMadeBy;
    e.externalAttributes = c.externalAttributes;
    e.modified = modificationTime(c.extra(p), c.extraLength, c.dos);
    // As unzip takes it: a Unix entry records a mode when its upper 16 bits are not all zero.
    const quint32 mode = c.externalAttributes >> 16;
    if ((c.versionMadeBy >> 8) == 3 && mode != 0) e.permissions = int(mode & 0777);
    return e;
}

bool EntryInfo::isFolder() const
{
    if (name.endsWith(QLatin1Char('/'))) return true;
    const int host = versionMadeBy >> 8;
    // MS-DOS (0), OS/2 (6), NTFS (10) and VFAT (14) keep the DOS attributes in the low byte.
    if (host == 0 || host == 6 || host == 10 || host == 14) return externalAttributes & 0x10;
    if (host == 3) {
        // Unix: the mode's file type, or the DOS attribute of a tool that records no mode.
        const quint32 mode = externalAttributes >> 16;
        return mode ? (mode & 0170000) == 0040000 : (externalAttributes & 0x10) != 0;
    }
    return false;
}

bool EntryInfo::isSymLink() const
{
    return (versionMadeBy >> 8) == 3 && ((externalAttributes >> 16) & 0170000) == 0120000;
}

quint8 EntryInfo::checkByte() const
{
    return hasDataDescriptor() ? quint8((dosDateTime >> 8) & 0xff) : quint8(crc >> 24);
}

ssize_t readFully(int fd, void* p, size_t n, quint64 at)
{
    char* c = static_cast<char*>(p);
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, c + got, n - got, off_t(at + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += size_t(r);
    }
    return ssize_t(got);
}

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// ---------------------------------------------------------------------------------------------------
// Writing

// A Zip64 entry's header says "unknown" in both 32-bit sizes and holds both real sizes in its Zip64
// field, whatever they are: that is how every reader finds them, the sizes being unknown when the header
// is first written.
QByteArray localHeader(const EntryRecord& e)
{
    QByteArray b;
    b.reserve(int(LocalSize) + e.name.size() + 20);
    put32(b, LocalSig);
    put16(b, versionFor(e.zip64));
    put16(b, e.flags);
    put16(b, e.method);
    put32(b, e.dos);
    put32(b, e.crc);
    put32(b, e.zip64 ? Unknown32 : e.compressedSize);
    put32(b, e.zip64 ? Unknown32 : e.size);
    put16(b, quint64(e.name.size()));
    put16(b, e.zip64 ? 20 : 0);
    b.append(e.name);
    if (e.zip64) {
        put16(b, 0x0001);
        put16(b, 16);
        put64(b, e.size);
        put64(b, e.compressedSize);
    }
    return b;
}

// Every entry says it was made on Unix, so that unzip takes UTF-8 names as they are and restores the
// mode of the external attributes. The Zip64 field holds the values that do not fit in 32 bits, and only
// those.
QByteArray centralRecord(const EntryRecord& e)
{
    const bool bigSize = e.size >= Unknown32;
    const bool bigCompressed = e.compressedSize >= Unknown32;
    const bool bigOffset = e.localOffset >= Unknown32;
    const int zip64Values = int(bigSize) + int(bigCompressed) + int(bigOffset);
    const bool zip64 = e.zip64 || zip64Values > 0;
    QByteArray b;
    b.reserve(int(CentralSize) + e.name.size() + 28);
    put32(b, CentralSig);
    put16(b, (3u << 8) | versionFor(zip64));
    put16(b, versionFor(zip64Values > 0));
    put16(b, e.flags);
    put16(b, e.method);
    put32(b, e.dos);
    put32(b, e.crc);
    put32(b, bigCompressed ? Unknown32 : e.compressedSize);
    put32(b, bigSize ? Unknown32 : e.size);
    put16(b, quint64(e.name.size()));
    put16(b, zip64Values ? 4 + 8 * zip64Values : 0);
    put16(b, 0); // comment
    put16(b, 0); // disk
    put16(b, 0); // internal attributes
    put32(b, e.externalAttributes);
    put32(b, bigOffset ? Unknown32 : e.localOffset);
    b.append(e.name);
    if (zip64Values) {
        put16(b, 0x0001);
        put16(b, 8 * zip64Values);
        if (bigSize) put64(b, e.size);
        if (bigCompressed) put64(b, e.compressedSize);
        if (bigOffset) put64(b, e.localOffset);
    }
    return b;
}

// The end record's fields hold 0xFFFF or 0xFFFFFFFF where the number of entries, the directory's size or
// its offset does not fit, and readers then take the Zip64 end record's values.
QByteArray endRecords(quint64 count, quint64 size, quint64 offset, const QByteArray& comment)
{
    const bool countFits = count < 0xFFFF;
    const bool sizeFits = size < Unknown32;
    const bool offsetFits = offset < Unknown32;
    QByteArray b;
    if (!countFits || !sizeFits || !offsetFits) {
        put32(b, End64Sig);
        put64(b, End64Size - 12); // the record's size after this field
        put16(b, (3u << 8) | 45u); // made by: Unix, version 4.5
        put16(b, 45); // needed to extract: 4.5 (Zip64)
        put32(b, 0); // this disk
        put32(b, 0); // the disk where the directory starts
        put64(b, count); // entries on this disk
        put64(b, count); // entries in all
        put64(b, size);
        put64(b, offset);
        put32(b, Locator64Sig);
        put32(b, 0); // the disk with the Zip64 end record
        put64(b, offset + size); // where the Zip64 end record is
        put32(b, 1); // disks in all
    }
    put32(b, EndSig);
    put16(b, 0);
    put16(b, 0);
    put16(b, countFits ? count : 0xFFFF);
    put16(b, countFits ? count : 0xFFFF);
    put32(b, sizeFits ? size : Unknown32);
    put32(b, offsetFits ? offset : Unknown32);
    put16(b, quint64(comment.size()));
    b.append(comment);
    return b;
}

// ---------------------------------------------------------------------------------------------------
// Public helpers

quint32 crc32(quint32 crc, const char* data, size_t n)
{
    return quint32(::crc32_z(crc, reinterpret_cast<const Bytef*>(data), n));
}

quint32 dosDateTime(const QDateTime& local)
{
    constexpr quint32 Earliest = (0u << 25) | (1u << 21) | (1u << 16); // 1980-01-01 00:00:00
    constexpr quint32 Latest
        = (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u; // 2107-12-31 23:59:58
    if (!local.isValid()) return Earliest;
    const QDateTime t = local.toLocalTime();
    const QDate d = t.date();
    const QTime tm = t.time();
    if (d.year() < 1980) return Earliest;
    if (d.year() > 2107) return Latest;
    return (quint32(d.year() - 1980) << 25) | (quint32(d.month()) << 21) | (quint32(d.day()) << 16)
        | (quint32(tm.hour()) << 11) | (quint32(tm.minute()) << 5) | quint32(tm.second() / 2);
}

QDateTime fromDosDateTime(quint32 dos)
{
    const quint32 date = dos >> 16;
    const quint32 time = dos & 0xFFFF;
    const QDate d(int(1980 + (date >> 9)), int((date >> 5) & 15), int(date & 31));
    const QTime t(int(time >> 11), int((time >> 5) & 63), int((time & 31) * 2));
    if (!d.isValid() || !t.isValid()) return {};
    return QDateTime(d, t);
}

} // namespace zip

} // namespace platform
