#pragma once
// Internal to the zip facility (src/platform/Zip*.cpp, DeflatePool.cpp); everyone else includes
// platform/Zip.h. The records of the format (ZIP application note, sections 4.3.7-4.3.16) as the reader
// takes them apart and the writer puts them together, the few file reads both need, and the largest piece
// both hand zlib at once.
#include "platform/Zip.h"

#include <QByteArray>
#include <QtEndian>
#include <cstddef>
#include <sys/types.h>
#include <vector>

namespace platform {

namespace zip {

constexpr quint32 LocalSig = 0x04034b50;
constexpr quint32 CentralSig = 0x02014b50;
constexpr quint32 EndSig = 0x06054b50;
constexpr quint32 End64Sig = 0x06064b50;
constexpr quint32 Locator64Sig = 0x07064b50;
constexpr quint32 DigitalSignatureSig = 0x05054b50;
constexpr size_t LocalSize = 30;
constexpr size_t CentralSize = 46;
constexpr size_t EndSize = 22;
constexpr size_t End64Size = 56;
constexpr size_t LocatorSize = 20;
constexpr size_t MaxComment = 0xFFFF;
// A 32-bit size or offset that stands for "see the Zip64 field".
constexpr quint32 Unknown32 = 0xFFFFFFFFu;
// zlib is handed data in pieces its 32-bit lengths can hold, by the writer and the reader alike.
constexpr qint64 MaxPiece = qint64(1) << 30;

inline quint16 u16(const unsigned char* p)
{
    return qFromLittleEndian<quint16>(p);
}
inline quint32 u32(const unsigned char* p)
{
    return qFromLittleEndian<quint32>(p);
}
inline quint64 u64(const unsigned char* p)
{
    return qFromLittleEndian<quint64>(p);
}

// ---- Reading

// The fixed part of a central directory record, with the Zip64 values applied.
struct Central {
    quint16 versionMadeBy = 0;
    quint16 flags = 0;
    quint16 method = 0;
    quint32 dos = 0;
    quint32 crc = 0;
    quint64 compressedSize = 0;
    quint64 size = 0;
    quint16 nameLength = 0;
    quint16 extraLength = 0;
    quint16 commentLength = 0;
    quint32 externalAttributes = 0;
    quint64 localOffset = 0;

    size_t length() const { return CentralSize + nameLength + extraLength + commentLength; }
    const unsigned char* extra(const unsigned char* record) const
    {
        return record + CentralSize + nameLength;
    }
};

// The fixed fields of the central record at p (CentralSize bytes).
Central centralFields(const unsigned char* p);
// Takes the 64-bit values of the record's Zip64 field for the fields whose 32-bit value is "unknown".
void applyZip64(Central& c, const unsigned char* record);
// What the central record at p (all of its c.length() bytes) tells of its entry.
EntryInfo entryInfo(const Central& c, const unsigned char* p);

// Reads n bytes at an offset. Answers how many it got: fewer when the file ends first; -1 (errno set)
// when the file cannot be read.
ssize_t readFully(int fd, void* p, size_t n, quint64 at);

QString errnoText(int err);

// ---- Writing

// An entry as the writer records it, in its local header and in its central record.
struct EntryRecord {
    QByteArray name; // UTF-8
    quint16 flags = 0;
    quint16 method = 0;
    quint32 dos = 0;
    quint32 crc = 0;
    quint64 compressedSize = 0;
    quint64 size = 0;
    quint32 externalAttributes = 0;
    quint64 localOffset = 0;
    // The local header has room for 64-bit sizes: decided before the data is written, when the sizes
    // are not known yet.
    bool zip64 = false;
};

// The local header, with the sizes and CRC as they are in the record; the same length whatever they are,
// so that the header written before the data can be written again over itself once they are known.
QByteArray localHeader(const EntryRecord& e);
// The central directory record.
QByteArray centralRecord(const EntryRecord& e);
// What follows the central directory of count records, size bytes long at offset: the end record, and
// the Zip64 ones before it when a value does not fit the end record.
QByteArray endRecords(quint64 count, quint64 size, quint64 offset, const QByteArray& comment);

} // namespace zip

} // namespace platform
