#include "platform/Zip.h"

#include <QFile>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <optional>
#include <sched.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include <zip.h>
#include <zlib.h>

namespace platform::zip {

// Goes on after short writes and interruptions; EIO for a write that made no progress.
int Output::writeAt(int fd, const char* data, size_t n, quint64 at)
{
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, data, n, off_t(at));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno;
        if (w == 0) return EIO;
        data += w;
        n -= size_t(w);
        at += quint64(w);
    }
    return 0;
}

int Output::close(int fd)
{
    return ::close(fd) == 0 ? 0 : errno;
}

namespace {

// The CRC-32 table (reflected polynomial 0xEDB88320) that drives the cipher's key schedule.
constexpr std::array<quint32, 256> makeCrcTable()
{
    std::array<quint32, 256> table {};
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr std::array<quint32, 256> CrcTable = makeCrcTable();

constexpr quint32 crcByte(quint32 crc, unsigned char b)
{
    return CrcTable[(crc ^ b) & 0xff] ^ (crc >> 8);
}

// Code page 437, the encoding of names written without the UTF-8 flag: bytes 0x80..0xFF.
constexpr char16_t Cp437High[128] = {
    0x00C7,
    0x00FC,
    0x00E9,
    0x00E2,
    0x00E4,
    0x00E0,
    0x00E5,
    0x00E7,
    0x00EA,
    0x00EB,
    0x00E8,
    0x00EF,
    0x00EE,
    0x00EC,
    0x00C4,
    0x00C5,
    0x00C9,
    0x00E6,
    0x00C6,
    0x00F4,
    0x00F6,
    0x00F2,
    0x00FB,
    0x00F9,
    0x00FF,
    0x00D6,
    0x00DC,
    0x00A2,
    0x00A3,
    0x00A5,
    0x20A7,
    0x0192,
    0x00E1,
    0x00ED,
    0x00F3,
    0x00FA,
    0x00F1,
    0x00D1,
    0x00AA,
    0x00BA,
    0x00BF,
    0x2310,
    0x00AC,
    0x00BD,
    0x00BC,
    0x00A1,
    0x00AB,
    0x00BB,
    0x2591,
    0x2592,
    0x2593,
    0x2502,
    0x2524,
    0x2561,
    0x2562,
    0x2556,
    0x2555,
    0x2563,
    0x2551,
    0x2557,
    0x255D,
    0x255C,
    0x255B,
    0x2510,
    0x2514,
    0x2534,
    0x252C,
    0x251C,
    0x2500,
    0x253C,
    0x255E,
    0x255F,
    0x255A,
    0x2554,
    0x2569,
    0x2566,
    0x2560,
    0x2550,
    0x256C,
    0x2567,
    0x2568,
    0x2564,
    0x2565,
    0x2559,
    0x2558,
    0x2552,
    0x2553,
    0x256B,
    0x256A,
    0x2518,
    0x250C,
    0x2588,
    0x2584,
    0x258C,
    0x2590,
    0x2580,
    0x03B1,
    0x00DF,
    0x0393,
    0x03C0,
    0x03A3,
    0x03C3,
    0x00B5,
    0x03C4,
    0x03A6,
    0x0398,
    0x03A9,
    0x03B4,
    0x221E,
    0x03C6,
    0x03B5,
    0x2229,
    0x2261,
    0x00B1,
    0x2265,
    0x2264,
    0x2320,
    0x2321,
    0x00F7,
    0x2248,
    0x00B0,
    0x2219,
    0x00B7,
    0x221A,
    0x207F,
    0x00B2,
    0x25A0,
    0x00A0,
};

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

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Data is handed to minizip and zlib in pieces their 32-bit lengths can hold.
constexpr qint64 MaxPiece = qint64(1) << 30;

// Deflate output is written as it is produced; this is all the compressed data a writer holds.
constexpr size_t DeflateBufferSize = 512 * 1024;
// Compressed data is read in pieces of at most this size.
constexpr qint64 ReadChunk = 1024 * 1024;
// The data of entries up to this size is taken from a window read ahead over the archive: an archive of many
// small files is read in a few large reads instead of one per entry.
constexpr size_t SmallData = 64 * 1024;
constexpr size_t DataWindow = 256 * 1024;

bool zip64For(z_stream* deflater, qint64 size)
{
    if (size >= qint64(0xFFFFFFFF)) return true;
    // The compressed size (plus an encryption header) must fit in 32 bits as well: minizip writes a
    // broken entry otherwise and still reports success.
    return deflateBound(deflater, uLong(size)) + Cipher::HeaderSize >= 0xFFFFFFFFu;
}

bool initDeflater(z_stream* s)
{
    std::memset(s, 0, sizeof *s);
    return deflateInit2(s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

// ---- Reading. The end records and the central directory are parsed here (ZIP application note,
// sections 4.3.6-4.3.16); minizip's reader is not used: it trusts the entry counts, misses the end record
// behind the longest comments, cannot place a Zip64 archive that has bytes in front of it and takes no 64-bit
// values from the Zip64 field on this platform.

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

quint16 u16(const unsigned char* p)
{
    return qFromLittleEndian<quint16>(p);
}
quint32 u32(const unsigned char* p)
{
    return qFromLittleEndian<quint32>(p);
}
quint64 u64(const unsigned char* p)
{
    return qFromLittleEndian<quint64>(p);
}

// Reads n bytes at an offset. Answers how many it got: fewer when the file ends first; -1 (errno set)
// when the file cannot be read.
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

// A window on the file: small reads that follow one another are answered from one buffer.
class Window {
public:
    explicit Window(size_t capacity)
        : m_capacity(capacity)
    {
    }
    void reset(int fd)
    {
        m_fd = fd;
        m_start = 0;
        m_length = 0;
        m_error = 0;
    }
    // The n bytes at `at`, valid until the next call; nullptr when the file ends before them or cannot
    // be read (error() then tells errno).
    const unsigned char* get(quint64 at, size_t n)
    {
        if (at >= m_start && n <= m_length && at - m_start <= m_length - n)
            return m_buffer.data() + (at - m_start);
        const size_t want = std::max(n, m_capacity);
        if (m_buffer.size() < want) m_buffer.resize(want);
        m_start = at;
        m_length = 0;
        const ssize_t got = readFully(m_fd, m_buffer.data(), want, at);
        if (got < 0) {
            m_error = errno;
            return nullptr;
        }
        m_length = size_t(got);
        return m_length >= n ? m_buffer.data() : nullptr;
    }
    int error() const { return m_error; }

private:
    int m_fd = -1;
    size_t m_capacity;
    std::vector<unsigned char> m_buffer;
    quint64 m_start = 0;
    size_t m_length = 0;
    int m_error = 0;
};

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

// The Zip64 extended information: the 64-bit values of the fields whose 32-bit value is "unknown", in
// this order.
void applyZip64(Central& c, const unsigned char* record)
{
    forEachExtra(c.extra(record), c.extraLength, [&](quint16 id, const unsigned char* d, size_t size) {
        if (id != 0x0001) return;
        size_t p = 0;
        auto take = [&](quint64& value) {
            if (value != 0xFFFFFFFFu || p + 8 > size) return;
            value = u64(d + p);
            p += 8;
        };
        take(c.size);
        take(c.compressedSize);
        take(c.localOffset);
    });
}

// A 32-bit Unix time of an extra field. Info-ZIP's rule: a value with the top bit set is a time after
// 2038 when the entry's DOS date says so, else one before 1970.
qint64 unixSeconds(quint32 value, quint32 dos)
{
    if (!(value & 0x80000000u)) return qint64(value);
    const bool dosAfter2038 = (dos >> 25) >= 2038 - 1980;
    return dosAfter2038 ? qint64(value) : qint64(qint32(value));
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
            // Reserved, then attributes: tag 1 holds the modification, access and creation times.
            for (size_t at = 4; at + 4 <= size;) {
                const quint16 tag = u16(d + at);
                const size_t tagSize = u16(d + at + 2);
                if (tagSize > size - at - 4) break;
                if (tag == 1 && tagSize >= 24) {
                    const quint64 ticks = u64(d + at + 4); // 100 ns since 1601-01-01 UTC
                    if (ticks != 0 && ticks <= quint64(std::numeric_limits<qint64>::max()))
                        ntfs = qint64(ticks / 10000) - 11644473600000LL;
                }
                at += 4 + tagSize;
            }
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

// A central directory record, patched on its way into the directory: every entry says it was made on
// Unix (minizip puts "version made by" back to 45, MS-DOS, for an entry that needs Zip64 values).
void markMadeOnUnix(unsigned char* record)
{
    record[5] = 3;
}

// ---- The writer's file: a descriptor behind minizip's file functions. Small writes (minizip writes
// headers a few bytes at a time) are gathered; an abandoned file accepts and drops everything, so that
// minizip can free its state without writing anything more.

struct OutFile {
    Output* output = nullptr;
    int fd = -1;
    quint64 pos = 0; // minizip's idea of the file position
    std::vector<char> pending;
    quint64 pendingStart = 0;
    int error = 0; // the first errno of a failed write or close
    bool abandoned = false;

    // While capturing, what minizip writes at the end of the file is held back: the directory and end
    // records of the archive it thinks it writes, of which the central records are kept.
    bool capturing = false;
    std::vector<char> captured;
    quint64 capturedStart = 0;

    static constexpr size_t PendingLimit = 256 * 1024;

    bool writeAt(const char* p, size_t n, quint64 at)
    {
        if (const int failed = output->writeAt(fd, p, n, at)) {
            error = failed;
            return false;
        }
        return true;
    }

    bool flush()
    {
        if (pending.empty()) return error == 0;
        const bool ok = error == 0 && writeAt(pending.data(), pending.size(), pendingStart);
        pending.clear();
        return ok;
    }

    void startCapture()
    {
        capturing = true;
        captured.clear();
        capturedStart = pos;
    }

    // Ends the capture and puts the position back where it began: the next entry goes there.
    void endCapture()
    {
        capturing = false;
        pos = capturedStart;
    }

    uLong write(const void* buf, uLong size)
    {
        if (abandoned) return size;
        if (error) return 0;
        const char* p = static_cast<const char*>(buf);
        if (capturing) {
            // minizip writes its directory in one run from where the entry ended; anything else would be
            // lost here.
            if (capturedStart + captured.size() != pos) {
                error = EIO;
                return 0;
            }
            captured.insert(captured.end(), p, p + size);
            pos += size;
            return size;
        }
        if (!pending.empty() && pendingStart + pending.size() != pos && !flush()) return 0;
        if (size >= PendingLimit) {
            if (!flush() || !writeAt(p, size, pos)) return 0;
        } else {
            if (pending.empty()) pendingStart = pos;
            pending.insert(pending.end(), p, p + size);
            if (pending.size() >= PendingLimit && !flush()) return 0;
        }
        pos += size;
        return size;
    }
};

voidpf ZCALLBACK outOpen(voidpf opaque, const void*, int)
{
    return opaque;
}
uLong ZCALLBACK outRead(voidpf, voidpf, void*, uLong)
{
    return 0;
}
uLong ZCALLBACK outWrite(voidpf, voidpf stream, const void* buf, uLong size)
{
    return static_cast<OutFile*>(stream)->write(buf, size);
}
ZPOS64_T ZCALLBACK outTell(voidpf, voidpf stream)
{
    return static_cast<OutFile*>(stream)->pos;
}
long ZCALLBACK outSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* f = static_cast<OutFile*>(stream);
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        f->pos = offset;
        return 0;
    case ZLIB_FILEFUNC_SEEK_CUR:
        f->pos += offset;
        return 0;
    case ZLIB_FILEFUNC_SEEK_END: {
        if (!f->flush()) return -1;
        struct stat st;
        if (::fstat(f->fd, &st) != 0) return -1;
        f->pos = quint64(st.st_size) + offset;
        return 0;
    }
    }
    return -1;
}
// minizip closes its archive after every few entries; the file stays open for the next.
int ZCALLBACK outClose(voidpf, voidpf stream)
{
    return static_cast<OutFile*>(stream)->error != 0 ? -1 : 0;
}
int ZCALLBACK outError(voidpf, voidpf stream)
{
    return static_cast<OutFile*>(stream)->error != 0;
}

// ---- The central directory while the entries are written. Beyond a megabyte (some 12,000 entries) the
// records go to a nameless file beside the archive, so that the writer's memory stays the same whatever
// the number of entries; without such a file they stay in memory, as compact as the records themselves.

class DirectoryStore {
public:
    ~DirectoryStore()
    {
        if (m_fd >= 0) ::close(m_fd);
    }

    // Where a file for the records may be made: the archive's folder, which holds as much as the
    // archive. Empty: the records stay in memory. The records are written through output.
    void setFolder(const QByteArray& folder, Output* output)
    {
        m_folder = folder;
        m_output = output;
    }

    // Adds a record; false (error() tells why) when its file cannot be written.
    bool append(const unsigned char* record, size_t n)
    {
        m_memory.insert(m_memory.end(), record, record + n);
        ++m_count;
        if (m_memory.size() < MemoryLimit || m_noFile) return true;
        if (m_fd < 0 && !makeFile()) {
            m_noFile = true;
            return true;
        }
        if (!writeAt(m_fd, m_memory.data(), m_memory.size(), m_stored)) return false;
        m_stored += m_memory.size();
        m_memory.clear();
        return true;
    }

    quint64 count() const { return m_count; }
    quint64 size() const { return m_stored + m_memory.size(); }

    // Writes every record, in the order they came, to out at `at`.
    bool copyTo(OutFile& out, quint64 at)
    {
        if (m_stored > 0) {
            std::vector<char> buffer(size_t(std::min<quint64>(m_stored, MemoryLimit)));
            for (quint64 done = 0; done < m_stored;) {
                const size_t n = size_t(std::min<quint64>(m_stored - done, buffer.size()));
                const ssize_t got = readFully(m_fd, buffer.data(), n, done);
                if (got != ssize_t(n)) {
                    m_error = got < 0 ? errno : EIO;
                    return false;
                }
                if (!out.writeAt(buffer.data(), n, at + done)) return false;
                done += n;
            }
        }
        return m_memory.empty() || out.writeAt(m_memory.data(), m_memory.size(), at + m_stored);
    }

    int error() const { return m_error; }

private:
    static constexpr size_t MemoryLimit = 1024 * 1024;

    bool writeAt(int fd, const char* p, size_t n, quint64 at)
    {
        if (const int failed = m_output->writeAt(fd, p, n, at)) {
            m_error = failed;
            return false;
        }
        return true;
    }

    // A file only this writer sees: nameless where the file system allows it, else made under a name
    // nobody else has and unlinked at once.
    bool makeFile()
    {
        if (m_folder.isEmpty()) return false;
        m_fd = ::open(m_folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        for (int attempt = 0; m_fd < 0 && attempt < 16; ++attempt) {
            const QByteArray name = m_folder + "/.kavelin-directory-"
                + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
            m_fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (m_fd >= 0) {
                ::unlink(name.constData());
            } else if (errno != EEXIST) {
                break;
            }
        }
        return m_fd >= 0;
    }

    QByteArray m_folder;
    Output* m_output = nullptr;
    std::vector<char> m_memory;
    int m_fd = -1;
    quint64 m_stored = 0; // bytes in the file
    quint64 m_count = 0;
    bool m_noFile = false;
    int m_error = 0;
};

// ---- Deflating a large entry on several threads. The entry is cut into blocks of a megabyte; each is
// deflated on its own, primed with the last 32 KiB of the block before (all that deflate's window can
// reach back), and ends on a byte boundary (a sync flush), the last one with the stream's end: joined in
// order they are one ordinary deflate stream that every reader reads as it reads any other, a few bytes
// per block longer than one deflate would make it. Each block's CRC-32 is taken on its thread and the
// CRCs are combined in order.

constexpr size_t BlockSize = 1024 * 1024;
constexpr size_t WindowSize = 32 * 1024;
// A worker looks for a cancel between slices of this size.
constexpr size_t Slice = 128 * 1024;
// Allocated as it will be used, without zeroing: a block's output touches only the pages it fills.
struct Bytes {
    std::unique_ptr<unsigned char[]> data;
    size_t capacity = 0;

    void reserve(size_t n, size_t keep = 0)
    {
        if (n <= capacity) return;
        std::unique_ptr<unsigned char[]> bigger(new unsigned char[n]);
        if (keep > 0) std::memcpy(bigger.get(), data.get(), keep);
        data = std::move(bigger);
        capacity = n;
    }
};

struct Block {
    Bytes input;
    size_t inputLength = 0;
    Bytes dictionary;
    size_t dictionaryLength = 0;
    bool last = false;
    // Set by the worker.
    Bytes output;
    size_t outputLength = 0;
    quint32 crc = 0;
    int error = Z_OK;
    // Guarded by the pool's mutex.
    Cipher* cipher = nullptr; // encrypts the block once it is deflated
    bool deflated = false;
    bool done = false; // ready to be written
};

// Marks a block that was given up before it was done.
constexpr int Cancelled = Z_ERRNO - 100;

void deflateBlock(z_stream* s, Block& b, const std::atomic<bool>& cancelled)
{
    b.outputLength = 0;
    b.crc = 0;
    b.error = deflateReset(s);
    if (b.error == Z_OK && b.dictionaryLength > 0)
        b.error = deflateSetDictionary(s, b.dictionary.data.get(), uInt(b.dictionaryLength));
    if (b.error != Z_OK) return;
    // One deflate's bound and a little for the flush's marker; the loop below makes more room if need be.
    b.output.reserve(deflateBound(s, uLong(b.inputLength)) + 64);
    s->next_out = b.output.data.get();
    s->avail_out = uInt(b.output.capacity);
    size_t at = 0;
    do {
        if (cancelled.load(std::memory_order_relaxed)) {
            b.error = Cancelled;
            return;
        }
        const size_t piece = std::min(b.inputLength - at, Slice);
        const unsigned char* in = b.input.data.get() + at;
        b.crc = quint32(::crc32_z(b.crc, in, piece));
        at += piece;
        const int flush = at < b.inputLength ? Z_NO_FLUSH : b.last ? Z_FINISH : Z_SYNC_FLUSH;
        s->next_in = const_cast<unsigned char*>(in);
        s->avail_in = uInt(piece);
        for (;;) {
            if (s->avail_out == 0) {
                const size_t used = b.output.capacity;
                b.output.reserve(used * 2, used);
                s->next_out = b.output.data.get() + used;
                s->avail_out = uInt(b.output.capacity - used);
            }
            const int r = deflate(s, flush);
            if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
                b.error = r;
                return;
            }
            if (flush == Z_FINISH ? r == Z_STREAM_END : (s->avail_in == 0 && s->avail_out != 0)) break;
        }
    } while (at < b.inputLength);
    b.outputLength = size_t(s->next_out - b.output.data.get());
}

// The most the blocks of an entry of this size can deflate to: each block's own bound, and its flush.
quint64 blocksBound(z_stream* deflater, qint64 size)
{
    const quint64 blocks = quint64(size) / BlockSize;
    const uLong rest = uLong(quint64(size) % BlockSize);
    return blocks * (deflateBound(deflater, BlockSize) + 8) + (rest ? deflateBound(deflater, rest) + 8 : 0);
}

// Threads that deflate blocks, each with its own deflate state, and one that encrypts the deflated blocks
// of an encrypted entry in their order, the cipher being one pass over the joined stream: the writer's
// thread is then left to read and write. Blocks are handed in by one thread (the writer's), which waits
// for them in the order it chooses.
class DeflatePool {
public:
    // Throws std::system_error when the system gives no more threads.
    explicit DeflatePool(int threads)
        : m_deflaters(threads)
    {
        m_threads.reserve(size_t(threads) + 1);
        try {
            for (int i = 0; i < threads; ++i)
                m_threads.emplace_back([this] { deflateBlocks(); });
            m_threads.emplace_back([this] { encryptBlocks(); });
        } catch (...) {
            end();
            throw;
        }
    }

    ~DeflatePool() { end(); }

    int threads() const { return m_deflaters; }

    // The cipher of the blocks handed in from now on (none: they are not encrypted). It is the writer's,
    // and only used by the pool until every block handed in with it is done.
    void setCipher(Cipher* cipher)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cipher = cipher;
    }

    void submit(Block* b)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            b->cipher = m_cipher;
            b->deflated = false;
            b->done = false;
            m_queue.push_back(b);
            if (m_cipher) m_toEncrypt.push_back(b);
        }
        m_work.notify_one();
    }

    // Whether b is done (deflated, and encrypted when it is to be); with wait, after waiting until it is.
    bool done(const Block* b, bool wait)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (wait) m_finished.wait(lock, [b] { return b->done; });
        return b->done;
    }

    // Gives up every block handed in: the queued ones are never started, the running ones stop at their
    // next slice. When it returns, no thread touches any block any more.
    void cancel()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_queue.clear();
        m_toEncrypt.clear();
        m_cancelled = true;
        m_finished.wait(lock, [this] { return m_running == 0; });
        m_cancelled = false;
    }

private:
    void end()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ending = true;
            m_queue.clear();
            m_toEncrypt.clear();
            m_cancelled = true;
        }
        m_work.notify_all();
        m_finished.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }

    void deflateBlocks()
    {
        z_stream s;
        const bool ready = initDeflater(&s);
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_work.wait(lock, [this] { return m_ending || !m_queue.empty(); });
            if (m_queue.empty()) break;
            Block* b = m_queue.front();
            m_queue.pop_front();
            ++m_running;
            lock.unlock();
            if (ready) {
                deflateBlock(&s, *b, m_cancelled);
            } else {
                b->error = Z_MEM_ERROR;
            }
            lock.lock();
            b->deflated = true;
            b->done = !b->cipher;
            --m_running;
            m_finished.notify_all();
        }
        lock.unlock();
        if (ready) deflateEnd(&s);
    }

    void encryptBlocks()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_finished.wait(
                lock, [this] { return m_ending || (!m_toEncrypt.empty() && m_toEncrypt.front()->deflated); });
            if (m_ending) break;
            Block* b = m_toEncrypt.front();
            m_toEncrypt.pop_front();
            Cipher* cipher = b->cipher;
            ++m_running;
            lock.unlock();
            // A block that failed is not written; the cipher stops with it.
            if (b->error == Z_OK && !m_cancelled.load(std::memory_order_relaxed))
                cipher->encrypt(b->output.data.get(), b->outputLength);
            lock.lock();
            b->done = true;
            --m_running;
            m_finished.notify_all();
        }
    }

    const int m_deflaters;
    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_finished;
    std::deque<Block*> m_queue; // to deflate, in order
    std::deque<Block*> m_toEncrypt; // to encrypt when deflated, in order
    Cipher* m_cipher = nullptr;
    int m_running = 0;
    bool m_ending = false;
    std::atomic<bool> m_cancelled { false };
    std::vector<std::thread> m_threads;
};

// The threads a writer deflates large entries with: one per core this process may run on, unless
// KAVELIN_ZIP_THREADS says otherwise (1: every entry on the writer's own thread). At most 12: each
// thread holds a block of input and one of output (up to 2 MiB), and the whole program stays within
// 64 MiB.
constexpr int MaxThreads = 12;

int defaultThreads()
{
    bool ok = false;
    const int wanted = qEnvironmentVariableIntValue("KAVELIN_ZIP_THREADS", &ok);
    if (ok && wanted > 0) return std::min(wanted, MaxThreads);
    cpu_set_t set;
    CPU_ZERO(&set);
    int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    if (cores <= 0) cores = int(std::thread::hardware_concurrency());
    return std::clamp(cores, 1, MaxThreads);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Cipher

Cipher::Cipher(const QByteArray& password)
    : m_keys { 0x12345678u, 0x23456789u, 0x34567890u }
{
    for (char c : password)
        update(static_cast<unsigned char>(c));
}

void Cipher::update(unsigned char c)
{
    m_keys[0] = crcByte(m_keys[0], c);
    m_keys[1] = (m_keys[1] + (m_keys[0] & 0xff)) * 134775813u + 1;
    m_keys[2] = crcByte(m_keys[2], static_cast<unsigned char>(m_keys[1] >> 24));
}

// The keys live in locals while a buffer is processed: stores into the buffer could otherwise alias the
// members and force a reload of every key for every byte.
template <bool Encrypting> static void crypt(quint32* keys, unsigned char* data, size_t n)
{
    quint32 k0 = keys[0];
    quint32 k1 = keys[1];
    quint32 k2 = keys[2];
    for (size_t i = 0; i < n; ++i) {
        const quint32 t = (k2 | 2) & 0xffff;
        const unsigned char stream = static_cast<unsigned char>((t * (t ^ 1)) >> 8);
        const unsigned char plain = Encrypting ? data[i] : static_cast<unsigned char>(data[i] ^ stream);
        data[i] = Encrypting ? static_cast<unsigned char>(plain ^ stream) : plain;
        k0 = crcByte(k0, plain);
        k1 = (k1 + (k0 & 0xff)) * 134775813u + 1;
        k2 = crcByte(k2, static_cast<unsigned char>(k1 >> 24));
    }
    keys[0] = k0;
    keys[1] = k1;
    keys[2] = k2;
}

void Cipher::encrypt(unsigned char* data, size_t n)
{
    crypt<true>(m_keys, data, n);
}

void Cipher::decrypt(unsigned char* data, size_t n)
{
    crypt<false>(m_keys, data, n);
}

std::array<unsigned char, Cipher::HeaderSize> Cipher::makeHeader(quint32 crc)
{
    std::array<unsigned char, HeaderSize> header {};
    // The system generator draws from the kernel's cryptographic source.
    quint32 random[3];
    QRandomGenerator::system()->fillRange(random);
    std::memcpy(header.data(), random, HeaderSize - 2);
    header[10] = static_cast<unsigned char>((crc >> 16) & 0xff);
    header[11] = static_cast<unsigned char>((crc >> 24) & 0xff);
    encrypt(header.data(), header.size());
    return header;
}

bool Cipher::checkHeader(const unsigned char* header, quint8 checkByte)
{
    std::array<unsigned char, HeaderSize> plain;
    std::memcpy(plain.data(), header, HeaderSize);
    decrypt(plain.data(), plain.size());
    return plain[HeaderSize - 1] == checkByte;
}

// ---------------------------------------------------------------------------------------------------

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

// ---------------------------------------------------------------------------------------------------
// Writer

struct Writer::Impl {
    enum class State { Idle, Open, InEntry, Failed, Closed };
    State state = State::Idle;
    std::shared_ptr<Output> output;
    OutFile file;
    zlib_filefunc64_def funcs {};
    // minizip writes a few entries at a time as an archive of its own, whose central records are taken
    // into the directory kept here: its own directory would grow in memory with every entry. A new
    // minizip archive for every entry would cost more than the entry itself when entries are tiny.
    zipFile zf = nullptr;
    size_t batchEntries = 0;
    size_t batchBytes = 0; // of their central records
    DirectoryStore directory;
    Error error;

    z_stream deflater {};
    bool deflaterReady = false;
    std::vector<unsigned char> out;

    // The open entry.
    qint64 size = 0;
    qint64 written = 0;
    quint32 crc = 0; // of what was written
    quint32 expectedCrc = 0; // as given at opening (encrypted entries)
    std::optional<Cipher> cipher;
    quint64 compressed = 0; // bytes of entry data written (the encryption header included)
    quint64 localHeaderAt = 0; // where the entry's local header starts
    size_t nameLength = 0;
    bool zip64 = false;
    bool stored = false; // a folder entry: no data
    bool parallel = false; // deflated in blocks by the pool

    // Large entries: the block being filled, the blocks handed to the pool (in the entry's order) and
    // blocks kept for reuse. Two blocks more than there are threads are in flight at most (enough to keep
    // every thread busy while the writer's thread reads on), so that the writer holds a bounded amount
    // of data and write() returns within about one block's time.
    int threads = defaultThreads();
    std::unique_ptr<Block> filling;
    std::deque<std::unique_ptr<Block>> inFlight;
    std::vector<std::unique_ptr<Block>> spare;
    std::unique_ptr<DeflatePool> pool;

    ~Impl()
    {
        // The pool's threads end before the blocks they may be working on go.
        pool.reset();
        if (zf) {
            // Abandoned: let minizip free its state while the file takes no more bytes.
            file.abandoned = true;
            zipClose(zf, nullptr);
        }
        if (file.fd >= 0) ::close(file.fd);
        if (deflaterReady) deflateEnd(&deflater);
    }

    bool fail(const QString& what, ErrorKind kind = ErrorKind::ZipLibrary, int errnum = 0)
    {
        error = makeError(kind, what);
        error.errnum = errnum;
        state = State::Failed;
        // Nothing more is written: the blocks under way are given up.
        if (pool) pool->cancel();
        filling.reset();
        inFlight.clear();
        return false;
    }
    bool failSource(const QString& what) { return fail(what, ErrorKind::ZipSourceChanged); }
    // A system call failed: what, with the system's reason.
    bool failSystem(const QString& what, int errnum)
    {
        return fail(QStringLiteral("%1: %2").arg(what, errnoText(errnum)), ErrorKind::System, errnum);
    }
    // A minizip call failed: the file's own error says more than minizip's code.
    bool failZip(const QString& what, int code)
    {
        if (file.error) return failSystem(what, file.error);
        return fail(QStringLiteral("%1 (zip library error %2)").arg(what).arg(code));
    }
    bool failFile() { return failSystem(QStringLiteral("the archive could not be written"), file.error); }

    bool put(const unsigned char* data, size_t n)
    {
        const int r = zipWriteInFileInZip(zf, data, unsigned(n));
        compressed += n;
        return r == ZIP_OK || failZip(QStringLiteral("the archive could not be written"), r);
    }

    // The system's zip library leaves the sizes in a Zip64 entry's local header wrong when only the
    // compressed size passes 4 GiB (readers then find no data); the local header is set right here:
    // both 32-bit sizes "unknown", both real sizes in its Zip64 field, which the library put first.
    bool fixZip64LocalHeader()
    {
        if (!file.flush()) return failFile();
        unsigned char unknown[8];
        std::memset(unknown, 0xFF, sizeof unknown);
        unsigned char sizes[16];
        qToLittleEndian<quint64>(quint64(written), sizes);
        qToLittleEndian<quint64>(compressed, sizes + 8);
        const quint64 zip64Field = localHeaderAt + 30 + nameLength;
        if (!file.writeAt(reinterpret_cast<const char*>(unknown), sizeof unknown, localHeaderAt + 18)
            || !file.writeAt(reinterpret_cast<const char*>(sizes), sizeof sizes, zip64Field + 4))
            return failFile();
        return true;
    }

    // Closes minizip's archive of the last few entries and keeps their central records.
    bool closeBatch()
    {
        file.startCapture();
        const int r = zipClose(zf, nullptr);
        zf = nullptr; // zipClose frees its state whatever it returns
        file.endCapture();
        if (r != ZIP_OK) return failZip(QStringLiteral("the entry could not be finished"), r);
        auto* p = reinterpret_cast<unsigned char*>(file.captured.data());
        const size_t n = file.captured.size();
        size_t at = 0;
        for (size_t i = 0; i < batchEntries; ++i) {
            const size_t length = n - at >= CentralSize && u32(p + at) == CentralSig
                ? CentralSize + u16(p + at + 28) + u16(p + at + 30) + u16(p + at + 32)
                : 0;
            if (length == 0 || length > n - at)
                return fail(QStringLiteral("the entry could not be finished"));
            markMadeOnUnix(p + at);
            if (!directory.append(p + at, length))
                return failSystem(
                    QStringLiteral("the archive's directory could not be kept"), directory.error());
            at += length;
        }
        batchEntries = 0;
        batchBytes = 0;
        return true;
    }

    // Deflates what is in the stream's input and writes the output as it comes.
    bool pump(int flush)
    {
        for (;;) {
            deflater.next_out = out.data();
            deflater.avail_out = uInt(out.size());
            const int r = deflate(&deflater, flush);
            if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR)
                return fail(QStringLiteral("compression failed (zlib error %1)").arg(r));
            const size_t produced = out.size() - deflater.avail_out;
            if (produced > 0) {
                if (cipher) cipher->encrypt(out.data(), produced);
                if (!put(out.data(), produced)) return false;
            }
            if (flush == Z_FINISH ? r == Z_STREAM_END : (deflater.avail_out != 0 && deflater.avail_in == 0))
                return true;
            if (r == Z_BUF_ERROR && produced == 0)
                return fail(QStringLiteral("compression made no progress"));
        }
    }

    // ---- Large entries, deflated in blocks on the pool.

    std::unique_ptr<Block> takeBlock()
    {
        std::unique_ptr<Block> b;
        if (spare.empty()) {
            b = std::make_unique<Block>();
        } else {
            b = std::move(spare.back());
            spare.pop_back();
        }
        b->input.reserve(BlockSize);
        b->inputLength = 0;
        b->dictionaryLength = 0;
        b->last = false;
        return b;
    }

    // False when no threads can be had: the entry is then deflated here.
    bool startBlocks()
    {
        if (pool && pool->threads() != threads) pool.reset();
        try {
            if (!pool) pool = std::make_unique<DeflatePool>(threads);
        } catch (const std::system_error&) {
            return false;
        }
        filling = takeBlock();
        return true;
    }

    bool writeBlocks(const char* data, qint64 n)
    {
        while (n > 0) {
            // A full block goes only when more follows: the one the entry ends with must end the stream.
            if (filling->inputLength == BlockSize && !submit(false)) return false;
            const size_t k = size_t(std::min<qint64>(n, qint64(BlockSize - filling->inputLength)));
            std::memcpy(filling->input.data.get() + filling->inputLength, data, k);
            filling->inputLength += k;
            written += qint64(k);
            data += k;
            n -= qint64(k);
        }
        return true;
    }

    bool submit(bool last)
    {
        std::unique_ptr<Block> b = std::move(filling);
        b->last = last;
        if (!last) {
            filling = takeBlock();
            const size_t keep = std::min(b->inputLength, WindowSize);
            filling->dictionary.reserve(WindowSize);
            std::memcpy(filling->dictionary.data.get(), b->input.data.get() + b->inputLength - keep, keep);
            filling->dictionaryLength = keep;
        }
        pool->submit(b.get());
        inFlight.push_back(std::move(b));
        return collect(false);
    }

    // Writes the deflated blocks at the front, in order: those already done, and with all (or while
    // too many are in flight) after waiting for them.
    bool collect(bool all)
    {
        const size_t limit = size_t(pool->threads() + 2);
        while (!inFlight.empty()) {
            if (!pool->done(inFlight.front().get(), all || inFlight.size() >= limit)) return true;
            std::unique_ptr<Block> b = std::move(inFlight.front());
            inFlight.pop_front();
            if (b->error != Z_OK)
                return fail(QStringLiteral("compression failed (zlib error %1)").arg(b->error));
            crc = quint32(crc32_combine(crc, b->crc, z_off_t(b->inputLength)));
            if (!put(b->output.data.get(), b->outputLength)) return false;
            spare.push_back(std::move(b));
        }
        return true;
    }
};

Writer::Writer(std::shared_ptr<Output> output)
    : d(std::make_unique<Impl>())
{
    d->output = output ? std::move(output) : std::make_shared<Output>();
    d->file.output = d->output.get();
}

Writer::~Writer() = default;

bool Writer::needsZip64(qint64 size)
{
    z_stream s;
    if (!initDeflater(&s)) return true; // without a measure, stay on the safe side
    const bool zip64 = zip64For(&s, size);
    deflateEnd(&s);
    return zip64;
}

void Writer::setThreads(int threads)
{
    d->threads = std::clamp(threads, 1, MaxThreads);
}

bool Writer::open(const QString& path)
{
    if (d->state != Impl::State::Idle) return d->fail(QStringLiteral("the archive writer is already in use"));
    const int fd
        = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return d->failSystem(QStringLiteral("the archive could not be opened"), errno);
    return open(fd);
}

namespace {

// The folder the file open at fd is in now, as the kernel tells it; empty when it cannot tell. A file made
// without a name (O_TMPFILE, as archives are until they are whole) reads "<folder>/#<inode> (deleted)": its
// folder is still the one it will be named in.
QByteArray folderOf(int fd)
{
    char link[4096];
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(proc.constData(), link, sizeof link);
    if (n <= 0 || size_t(n) >= sizeof link || link[0] != '/') return {};
    QByteArray path(link, n);
    if (path.endsWith(" (deleted)")) path.chop(10);
    const qsizetype slash = path.lastIndexOf('/');
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

} // namespace

bool Writer::open(int fd)
{
    if (d->state != Impl::State::Idle) {
        ::close(fd);
        return d->fail(QStringLiteral("the archive writer is already in use"));
    }
    d->file.fd = fd;
    d->directory.setFolder(folderOf(fd), d->output.get());

    if (!initDeflater(&d->deflater)) return d->fail(QStringLiteral("compression could not be started"));
    d->deflaterReady = true;
    d->out.resize(DeflateBufferSize);

    d->funcs.zopen64_file = outOpen;
    d->funcs.zread_file = outRead;
    d->funcs.zwrite_file = outWrite;
    d->funcs.ztell64_file = outTell;
    d->funcs.zseek64_file = outSeek;
    d->funcs.zclose_file = outClose;
    d->funcs.zerror_file = outError;
    d->funcs.opaque = &d->file;
    d->state = Impl::State::Open;
    return true;
}

bool Writer::openEntry(const QString& name, const QDateTime& modified, qint64 size,
    const QByteArray& password, quint32 crc, int permissions)
{
    if (d->state == Impl::State::Failed) return false;
    if (d->state != Impl::State::Open) return d->fail(QStringLiteral("no archive is open for a new entry"));

    const QByteArray utf8 = name.toUtf8();
    if (utf8.size() > 0xFFFF)
        return d->fail(QStringLiteral("the name is longer than 65535 bytes"), ErrorKind::ZipLimit);
    if (utf8.contains('\0'))
        return d->fail(QStringLiteral("the name contains a NUL character"), ErrorKind::ZipLimit);
    if (size < 0) return d->fail(QStringLiteral("the entry has a negative size"));
    const bool nonAscii = std::any_of(utf8.begin(), utf8.end(), [](char c) { return (c & 0x80) != 0; });
    // A folder entry ("name/") is stored without data.
    const bool folder = utf8.endsWith('/');
    if (folder && size != 0) return d->fail(QStringLiteral("a folder entry cannot hold data"));
    const bool encrypted = !password.isEmpty() && !folder;

    // Made on Unix, with the entry's mode: Info-ZIP's unzip then takes UTF-8 names as they are and
    // restores the permissions. Never setuid, setgid or sticky bits. The low byte keeps the MS-DOS
    // attributes as Info-ZIP's zip sets them: read-only when the owner may not write, and the folder bit.
    const quint32 mode
        = folder ? (S_IFDIR | 0755) : (S_IFREG | quint32(permissions < 0 ? 0644 : permissions & 0777));
    zip_fileinfo info {};
    info.dosDate = dosDateTime(modified); // never 0, so minizip takes it as it is
    info.internal_fa = 0;
    info.external_fa = (uLong(mode) << 16) | (folder ? 0x10 : 0) | ((mode & S_IWUSR) ? 0 : 0x01);
    const uLong flagBase = (encrypted ? 0x0001 : 0) | (nonAscii ? 0x0800 : 0);
    const int zip64 = zip64For(&d->deflater, size) ? 1 : 0;
    const uLong versionMadeBy = (3u << 8) | (zip64 ? 45u : 20u);

    // The file functions write to the descriptor; minizip only wants some name to pass to them.
    if (!d->zf) d->zf = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &d->funcs);
    if (!d->zf) return d->failZip(QStringLiteral("the entry could not be started"), 0);
    // What is gathered goes to the disk now, so that the new local header only joins the gathered bytes:
    // minizip loses the entry's central record when writing its local header fails.
    if (!d->file.flush()) return d->failFile();
    // Raw mode: minizip writes the headers, this class the compressed (and encrypted) data. Never hand
    // minizip the password: it would add its own header and encrypt a second time.
    d->localHeaderAt = d->file.pos;
    d->nameLength = size_t(utf8.size());
    d->zip64 = zip64;
    d->stored = folder;
    d->compressed = 0;
    const int r = zipOpenNewFileInZip4_64(d->zf, utf8.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
        folder ? 0 : Z_DEFLATED, folder ? 0 : 9, 1, -15, 8, Z_DEFAULT_STRATEGY, nullptr, 0, versionMadeBy,
        flagBase, zip64);
    if (r != ZIP_OK) return d->failZip(QStringLiteral("the entry could not be started"), r);
    d->state = Impl::State::InEntry;

    // An entry of two blocks or more is worth the threads; a smaller one is deflated here, at once. So is
    // one whose 32-bit sizes would fit one deflate's output but perhaps not that of the blocks.
    d->parallel = !folder && d->threads > 1 && size >= qint64(2 * BlockSize)
        && (zip64 || blocksBound(&d->deflater, size) + Cipher::HeaderSize < 0xFFFFFFFFu) && d->startBlocks();
    if (!d->parallel && deflateReset(&d->deflater) != Z_OK)
        return d->fail(QStringLiteral("compression could not be started"));
    d->size = size;
    d->written = 0;
    d->crc = 0;
    d->expectedCrc = crc;
    d->cipher.reset();
    if (encrypted) {
        d->cipher.emplace(password);
        const auto header = d->cipher->makeHeader(crc);
        if (!d->put(header.data(), header.size())) return false;
    }
    // The pool encrypts the blocks, after the header.
    if (d->parallel) d->pool->setCipher(d->cipher ? &*d->cipher : nullptr);
    return true;
}

bool Writer::write(const char* data, qint64 n)
{
    if (d->state == Impl::State::Failed) return false;
    if (d->state != Impl::State::InEntry) return d->fail(QStringLiteral("no entry is open for writing"));
    if (n < 0) return d->fail(QStringLiteral("a negative length was written"));
    if (n > d->size - d->written)
        return d->failSource(QStringLiteral("the file grew while it was being packed"));
    if (d->parallel) return d->writeBlocks(data, n);
    while (n > 0) {
        const qint64 piece = std::min(n, MaxPiece);
        d->crc = crc32(d->crc, data, size_t(piece));
        d->deflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        d->deflater.avail_in = uInt(piece);
        if (!d->pump(Z_NO_FLUSH)) return false;
        d->written += piece;
        data += piece;
        n -= piece;
    }
    return true;
}

bool Writer::closeEntry()
{
    if (d->state == Impl::State::Failed) return false;
    if (d->state != Impl::State::InEntry) return d->fail(QStringLiteral("no entry is open"));
    if (d->parallel) {
        if (!d->submit(true) || !d->collect(true)) return false;
    } else if (!d->stored) {
        d->deflater.next_in = nullptr;
        d->deflater.avail_in = 0;
        if (!d->pump(Z_FINISH)) return false;
    }
    // The header written at opening carries the CRC the caller promised; content that differs would be
    // refused by every reader.
    if (d->cipher && d->crc != d->expectedCrc)
        return d->failSource(QStringLiteral("the file changed while it was being packed"));
    const int r = zipCloseFileInZipRaw64(d->zf, ZPOS64_T(d->written), d->crc);
    if (r != ZIP_OK) return d->failZip(QStringLiteral("the entry could not be finished"), r);
    if (d->zip64 && !d->fixZip64LocalHeader()) return false;
    // minizip holds the central records of its archive in memory: a few hundred kilobytes at most.
    ++d->batchEntries;
    d->batchBytes += CentralSize + d->nameLength + (d->zip64 ? 32 : 0);
    if ((d->batchEntries >= 1024 || d->batchBytes >= 256 * 1024) && !d->closeBatch()) return false;
    d->cipher.reset();
    d->state = Impl::State::Open;
    return true;
}

namespace {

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

// What follows the central directory: the end record, and before it the Zip64 end record and its locator
// when the number of entries, the directory's size or its offset does not fit the end record's fields
// (those then hold 0xFFFF or 0xFFFFFFFF and readers take the Zip64 values).
QByteArray endRecords(quint64 count, quint64 size, quint64 offset, const QByteArray& comment)
{
    const bool countFits = count < 0xFFFF;
    const bool sizeFits = size < 0xFFFFFFFF;
    const bool offsetFits = offset < 0xFFFFFFFF;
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
    put32(b, sizeFits ? size : 0xFFFFFFFF);
    put32(b, offsetFits ? offset : 0xFFFFFFFF);
    put16(b, quint64(comment.size()));
    b.append(comment);
    return b;
}

} // namespace

bool Writer::close(const QString& comment)
{
    if (d->state == Impl::State::Failed) return false;
    if (d->state == Impl::State::InEntry && !closeEntry()) return false;
    if (d->state != Impl::State::Open) return d->fail(QStringLiteral("no archive is open"));
    const QByteArray text = comment.toUtf8();
    if (text.size() > 0xFFFF)
        return d->fail(QStringLiteral("the archive comment is longer than 65535 bytes"), ErrorKind::ZipLimit);
    if (d->zf && !d->closeBatch()) return false;
    if (!d->file.flush()) return d->failFile();
    const quint64 start = d->file.pos;
    if (!d->directory.copyTo(d->file, start)) {
        if (d->file.error) return d->failFile();
        return d->failSystem(
            QStringLiteral("the archive's directory could not be read back"), d->directory.error());
    }
    const quint64 size = d->directory.size();
    const QByteArray end = endRecords(d->directory.count(), size, start, text);
    if (!d->file.writeAt(end.constData(), size_t(end.size()), start + size)) return d->failFile();
    const int fd = d->file.fd;
    d->file.fd = -1;
    if (const int failed = d->output->close(fd)) {
        d->file.error = failed;
        return d->failFile();
    }
    d->state = Impl::State::Closed;
    return true;
}

QString Writer::errorText() const
{
    return d->error.detail;
}

const Error& Writer::error() const
{
    return d->error;
}

// ---------------------------------------------------------------------------------------------------
// EntryInfo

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

// ---------------------------------------------------------------------------------------------------
// Reader

struct Reader::Impl {
    enum class State { Idle, Reading, Ended, Failed };

    // One entry of the central directory: where its record is and where its data starts (0 when its
    // local header is not there).
    struct Slot {
        quint64 record;
        quint64 dataStart;
    };

    // Where the central directory lies, as the end records tell.
    struct Layout {
        quint64 directoryStart = 0; // in the file
        quint64 directoryEnd = 0; // the end record, or the Zip64 end record
        quint64 base = 0; // the bytes in front of the zip data
        quint64 statedSize = 0;
        quint64 statedCount = 0;
        bool zip64 = false;
    };

    int fd = -1;
    quint64 fileSize = 0;
    std::vector<Slot> entries;
    bool tailDamaged = false; // the directory stops making sense after the last slot
    Error tailError;
    Window directory { 256 * 1024 };
    Window locals { 4096 };
    Window ahead { DataWindow }; // entry data, read ahead

    size_t current = 0;
    EntryInfo info;
    bool haveEntry = false; // first() or next() selected an entry
    bool listFailed = false; // the last first() or next() met a damaged directory
    Error error;

    // The open entry.
    State state = State::Idle;
    quint64 offset = 0; // where the next compressed bytes are in the archive
    quint64 remaining = 0; // compressed bytes not yet read
    quint64 produced = 0;
    quint32 crc = 0;
    std::optional<Cipher> cipher;
    z_stream inflater {};
    bool inflaterReady = false;
    std::vector<unsigned char> in;

    ~Impl()
    {
        closeArchive();
        if (inflaterReady) inflateEnd(&inflater);
    }

    void closeArchive()
    {
        if (fd >= 0) ::close(fd);
        fd = -1;
        fileSize = 0;
        entries = {};
        tailDamaged = false;
        tailError = {};
        current = 0;
        info = EntryInfo();
        haveEntry = false;
        listFailed = false;
        state = State::Idle;
        cipher.reset();
    }

    bool failOpen(const Error& why)
    {
        error = why;
        closeArchive();
        return false;
    }
    bool failOpen(const QString& what, ErrorKind kind = ErrorKind::ZipNotArchive)
    {
        return failOpen(makeError(kind, what));
    }
    static Error systemFailure(const QString& what, int err)
    {
        Error e = systemError(err);
        e.detail = QStringLiteral("%1: %2").arg(what, errnoText(err));
        return e;
    }
    static Error readError(int err)
    {
        return err ? systemFailure(QStringLiteral("the archive could not be read"), err)
                   : makeError(ErrorKind::ZipDamaged, QStringLiteral("the archive ends too early"));
    }

    // ---- Opening

    bool openArchive(const QString& path)
    {
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return failOpen(systemFailure(QStringLiteral("the archive could not be opened"), errno));
        struct stat st;
        if (::fstat(fd, &st) != 0)
            return failOpen(systemFailure(QStringLiteral("the archive could not be opened"), errno));
        if (S_ISDIR(st.st_mode)) return failOpen(QStringLiteral("the archive is a folder"));
        fileSize = quint64(std::max<off_t>(st.st_size, 0));
        directory.reset(fd);
        ahead.reset(fd);
        locals.reset(fd);

        Layout layout;
        if (!findDirectory(layout)) return false;
        std::vector<Central> records;
        walkDirectory(layout, records);
        return checkEntries(layout, records);
    }

    // The end record: searched backwards from the end over the longest comment. A record whose comment
    // reaches exactly to the end of the file is taken first; the first whose directory can be found wins.
    bool findDirectory(Layout& layout)
    {
        if (fileSize < EndSize) return failOpen(QStringLiteral("the file is not a zip archive (too short)"));
        const size_t tailLength = size_t(std::min<quint64>(fileSize, EndSize + MaxComment));
        const quint64 tailStart = fileSize - tailLength;
        std::vector<unsigned char> tail(tailLength);
        const ssize_t got = readFully(fd, tail.data(), tailLength, tailStart);
        if (got != ssize_t(tailLength)) return failOpen(readError(got < 0 ? errno : 0));

        std::vector<size_t> exact, other;
        for (size_t i = tailLength - EndSize + 1; i-- > 0;) {
            if (tail[i] != 'P' || u32(&tail[i]) != EndSig) continue;
            (i + EndSize + u16(&tail[i + 20]) == tailLength ? exact : other).push_back(i);
        }
        if (exact.empty() && other.empty())
            return failOpen(
                QStringLiteral("the file is not a zip archive (no end of central directory record)"));
        // A comment full of signatures must not make this slow.
        constexpr size_t MaxTries = 64;
        // A directory that is there wins over an empty one (a comment may hold a stray end record).
        for (const bool empty : { false, true }) {
            size_t tries = 0;
            for (const auto* list : { &exact, &other })
                for (size_t i : *list) {
                    if (++tries > MaxTries) break;
                    if (locate(tailStart + i, &tail[i], empty, layout)) return true;
                }
        }
        return failOpen(QStringLiteral("the archive's central directory cannot be found"));
    }

    bool signatureAt(quint64 at, quint32 sig)
    {
        unsigned char b[4];
        return at <= fileSize && fileSize - at >= 4 && readFully(fd, b, 4, at) == 4 && u32(b) == sig;
    }

    // The layout an end record at endAt describes, when a directory record (or the end of an empty
    // directory) is where it says. The directory's offset counts from the start of the zip data: when
    // bytes are put in front (a self-extracting archive), their number is where the (Zip64) end record
    // really is minus where the archive says it is.
    bool locate(quint64 endAt, const unsigned char* end, bool empty, Layout& layout)
    {
        Layout l;
        l.directoryEnd = endAt;
        l.statedCount = u16(end + 10);
        l.statedSize = u32(end + 12);
        quint64 statedOffset = u32(end + 16);
        std::vector<quint64> bases;

        unsigned char locator[LocatorSize];
        if (endAt >= LocatorSize
            && readFully(fd, locator, LocatorSize, endAt - LocatorSize) == ssize_t(LocatorSize)
            && u32(locator) == Locator64Sig) {
            const quint64 locatorAt = endAt - LocatorSize;
            const quint64 stated64 = u64(locator + 8);
            unsigned char record[End64Size];
            std::optional<quint64> at64;
            // Where it says, when it ends at the locator (it may carry extensible data) ...
            if (stated64 < locatorAt && locatorAt - stated64 >= End64Size
                && readFully(fd, record, End64Size, stated64) == ssize_t(End64Size) && u32(record) == End64Sig
                && u64(record + 4) == locatorAt - stated64 - 12)
                at64 = stated64;
            // ... or right before the locator, where it lies when bytes were put in front.
            else if (locatorAt >= End64Size
                && readFully(fd, record, End64Size, locatorAt - End64Size) == ssize_t(End64Size)
                && u32(record) == End64Sig && u64(record + 4) == End64Size - 12)
                at64 = locatorAt - End64Size;
            if (at64) {
                l.zip64 = true;
                l.directoryEnd = *at64;
                l.statedCount = u64(record + 32);
                l.statedSize = u64(record + 40);
                statedOffset = u64(record + 48);
                if (*at64 >= stated64) bases.push_back(*at64 - stated64);
            }
        }
        if (!l.zip64) bases.push_back(0);
        // As unzip and python reckon it: the directory ends where the end record starts.
        if (l.statedSize <= l.directoryEnd && statedOffset <= l.directoryEnd - l.statedSize)
            bases.push_back(l.directoryEnd - l.statedSize - statedOffset);

        // A directory record where the offset points (or, when asked for, an empty directory).
        for (quint64 base : bases) {
            if (statedOffset > l.directoryEnd || base > l.directoryEnd - statedOffset) continue;
            const quint64 start = base + statedOffset;
            if (empty ? start == l.directoryEnd : signatureAt(start, CentralSig)) {
                l.base = base;
                l.directoryStart = start;
                layout = l;
                return true;
            }
        }
        return false;
    }

    // Every record between the directory's start and the end record, whatever the counts say. Where the
    // records stop making sense before that end, the directory is damaged after the last good one, unless
    // the records so far are exactly what the end record announced.
    void walkDirectory(const Layout& layout, std::vector<Central>& records)
    {
        quint64 at = layout.directoryStart;
        Error problem;
        while (at < layout.directoryEnd) {
            const quint64 left = layout.directoryEnd - at;
            const unsigned char* p = directory.get(at, size_t(std::min<quint64>(left, CentralSize)));
            if (!p) {
                problem = readError(directory.error());
                break;
            }
            if (left < 4 || u32(p) != CentralSig) {
                if (left >= 4 && u32(p) == DigitalSignatureSig) return; // the directory's signature ends it
                problem = makeError(ErrorKind::ZipDamaged,
                    QStringLiteral("the archive's central directory is damaged after %1 entries")
                        .arg(records.size()));
                break;
            }
            if (left < CentralSize) {
                problem = makeError(
                    ErrorKind::ZipDamaged, QStringLiteral("the archive's central directory is cut short"));
                break;
            }
            Central c = centralFields(p);
            if (c.length() > left) {
                problem = makeError(
                    ErrorKind::ZipDamaged, QStringLiteral("the archive's central directory is cut short"));
                break;
            }
            p = directory.get(at, c.length());
            if (!p) {
                problem = readError(directory.error());
                break;
            }
            applyZip64(c, p);
            records.push_back(c);
            entries.push_back({ at, 0 });
            at += c.length();
        }
        if (at >= layout.directoryEnd) return;
        const quint64 count = records.size();
        const bool asAnnounced = at - layout.directoryStart == layout.statedSize
            && (layout.zip64 ? count == layout.statedCount : (count & 0xFFFF) == layout.statedCount);
        if (asAnnounced) return;
        tailDamaged = true;
        tailError = problem ? problem : makeError(ErrorKind::ZipDamaged);
    }

    // Each entry's local header and data must lie in the archive before the central directory, and no
    // two entries may share bytes: archives whose entries overlap (zip bombs) are refused, as unzip does.
    // Each local header is read once; the ranges are sorted.
    bool checkEntries(const Layout& layout, const std::vector<Central>& records)
    {
        struct Range {
            quint64 start;
            quint64 end;
        };
        std::vector<Range> ranges;
        ranges.reserve(records.size());
        const quint64 limit = layout.directoryStart;
        for (size_t i = 0; i < records.size(); ++i) {
            const Central& c = records[i];
            if (c.localOffset > limit || layout.base > limit - c.localOffset
                || limit - layout.base - c.localOffset < LocalSize)
                return failOpen(QStringLiteral("an entry's local header lies outside the archive's data"),
                    ErrorKind::ZipDamaged);
            const quint64 header = layout.base + c.localOffset;
            const unsigned char* p = locals.get(header, LocalSize);
            if (!p) return failOpen(readError(locals.error()));
            if (u32(p) != LocalSig) {
                // Reported as damaged when the entry is opened; its header's bytes are still its own.
                ranges.push_back({ header, header + LocalSize });
                continue;
            }
            const quint64 dataStart = header + LocalSize + u16(p + 26) + u16(p + 28);
            // A data descriptor holds at least the CRC and two sizes of 4 bytes, 8 for Zip64 sizes.
            const quint64 descriptor = !(c.flags & 0x0008)                   ? 0
                : (c.size >= 0xFFFFFFFFu || c.compressedSize >= 0xFFFFFFFFu) ? 20
                                                                             : 12;
            if (dataStart > limit || c.compressedSize > limit - dataStart
                || descriptor > limit - dataStart - c.compressedSize)
                return failOpen(
                    QStringLiteral("an entry's data runs past the start of the central directory"),
                    ErrorKind::ZipDamaged);
            entries[i].dataStart = dataStart;
            ranges.push_back({ header, dataStart + c.compressedSize + descriptor });
        }
        std::sort(
            ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
        for (size_t i = 1; i < ranges.size(); ++i)
            if (ranges[i].start < ranges[i - 1].end)
                return failOpen(QStringLiteral("entries of the archive overlap one another (a zip bomb)"),
                    ErrorKind::ZipDamaged);
        return true;
    }

    // ---- Listing

    bool select(size_t index)
    {
        state = State::Idle;
        cipher.reset();
        current = std::min(index, entries.size());
        haveEntry = false;
        listFailed = false;
        info = EntryInfo();
        if (current >= entries.size()) {
            listFailed = tailDamaged;
            if (tailDamaged) error = tailError;
            return false;
        }
        const quint64 at = entries[current].record;
        const unsigned char* p = directory.get(at, CentralSize);
        Central c;
        if (p) {
            c = centralFields(p);
            p = directory.get(at, c.length());
        }
        if (!p || u32(p) != CentralSig) {
            error = p
                ? makeError(ErrorKind::ZipDamaged, QStringLiteral("the archive changed while it was read"))
                : readError(directory.error());
            listFailed = true;
            return false;
        }
        applyZip64(c, p);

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
        info = std::move(e);
        haveEntry = true;
        return true;
    }

    // ---- Entry data

    bool readAt(void* p, size_t n, quint64 at)
    {
        const ssize_t got = readFully(fd, p, n, at);
        if (got == ssize_t(n)) return true;
        error = got < 0
            ? systemFailure(QStringLiteral("the archive could not be read"), errno)
            : makeError(ErrorKind::ZipDamaged, QStringLiteral("the archive ends inside this entry"));
        return false;
    }

    qint64 fail(const QString& what)
    {
        error = makeError(ErrorKind::ZipDamaged, what);
        state = State::Failed;
        return -1;
    }
    qint64 failKeep() // readAt already said why
    {
        state = State::Failed;
        return -1;
    }

    // All content was produced: it must be exactly the entry's size and CRC.
    bool finish()
    {
        if (produced != info.size) {
            fail(QStringLiteral("the entry's data does not match its size"));
            return false;
        }
        if (crc != info.crc) {
            fail(QStringLiteral("the entry's data is damaged (CRC mismatch)"));
            return false;
        }
        state = State::Ended;
        return true;
    }

    // The next k bytes of the entry's data from the window, when they are few and there (as they are in
    // the archive: still encrypted). What the window cannot give (a read error, the end of the file) is read
    // again, to say why.
    const unsigned char* smallData(size_t k) { return k <= SmallData ? ahead.get(offset, k) : nullptr; }

    qint64 readStored(char* data, qint64 n)
    {
        if (remaining == 0) return finish() ? 0 : -1;
        const size_t k
            = size_t(std::min<quint64>(quint64(n), std::min<quint64>(remaining, quint64(MaxPiece))));
        if (const unsigned char* p = smallData(k))
            std::memcpy(data, p, k);
        else if (!readAt(data, k, offset))
            return failKeep();
        offset += k;
        remaining -= k;
        if (cipher) cipher->decrypt(reinterpret_cast<unsigned char*>(data), k);
        produced += k;
        if (produced > info.size) return fail(QStringLiteral("the entry holds more data than its size"));
        crc = crc32(crc, data, k);
        if (remaining == 0 && !finish()) return -1;
        return qint64(k);
    }

    qint64 readDeflated(char* data, qint64 n)
    {
        inflater.next_out = reinterpret_cast<Bytef*>(data);
        inflater.avail_out = uInt(std::min(n, MaxPiece));
        const uInt asked = inflater.avail_out;
        bool ended = false;
        for (;;) {
            if (inflater.avail_in == 0 && remaining > 0) {
                const size_t k = size_t(std::min<quint64>(remaining, in.size()));
                const unsigned char* next = smallData(k);
                if (!next || cipher) {
                    if (next)
                        std::memcpy(in.data(), next, k);
                    else if (!readAt(in.data(), k, offset))
                        return failKeep();
                    if (cipher) cipher->decrypt(in.data(), k);
                    next = in.data();
                }
                offset += k;
                remaining -= k;
                inflater.next_in = const_cast<Bytef*>(next);
                inflater.avail_in = uInt(k);
            }
            const int r = inflate(&inflater, Z_NO_FLUSH);
            if (r == Z_STREAM_END) {
                ended = true;
                break;
            }
            if (r == Z_BUF_ERROR && inflater.avail_in == 0 && remaining == 0)
                return fail(QStringLiteral("the entry's compressed data ends too early"));
            if (r != Z_OK && r != Z_BUF_ERROR)
                return fail(QStringLiteral("the entry's compressed data is damaged (zlib error %1)").arg(r));
            if (inflater.avail_out == 0) break;
        }
        const size_t got = asked - inflater.avail_out;
        produced += got;
        if (produced > info.size) return fail(QStringLiteral("the entry holds more data than its size"));
        crc = crc32(crc, data, got);
        if (ended && !finish()) return -1;
        return qint64(got);
    }
};

Reader::Reader()
    : d(std::make_unique<Impl>())
{
}

Reader::~Reader() = default;

bool Reader::open(const QString& path)
{
    close();
    d->error = {};
    return d->openArchive(path);
}

bool Reader::first()
{
    if (d->fd < 0) return false;
    return d->select(0);
}

bool Reader::next()
{
    if (d->fd < 0) return false;
    return d->select(d->haveEntry ? d->current + 1 : d->entries.size());
}

bool Reader::directoryDamaged() const
{
    return d->listFailed;
}

const EntryInfo& Reader::entry() const
{
    return d->info;
}

Reader::Open Reader::openEntry(const QByteArray& password)
{
    closeEntry();
    const EntryInfo& e = d->info;
    if (d->fd < 0 || !d->haveEntry) {
        d->error = makeError(ErrorKind::ZipLibrary, QStringLiteral("no entry is selected"));
        return Open::Damaged;
    }
    if (e.method != 0 && e.method != Z_DEFLATED) {
        d->error = makeError(ErrorKind::ZipUnsupported,
            QStringLiteral("the entry uses compression method %1, which is not supported").arg(e.method));
        return Open::Unsupported;
    }
    if (e.encrypted() && (e.flags & 0x0040)) {
        d->error = makeError(ErrorKind::ZipUnsupported,
            QStringLiteral("the entry uses strong encryption, which is not supported"));
        return Open::Unsupported;
    }
    if (e.encrypted() && password.isEmpty()) {
        d->error = makeError(ErrorKind::ZipPassword, QStringLiteral("the entry is encrypted"));
        return Open::NeedsPassword;
    }

    // Where the data starts was found when the archive was opened; the data was seen to lie in the archive.
    const quint64 start = d->entries[d->current].dataStart;
    if (start == 0) {
        d->error = makeError(ErrorKind::ZipDamaged, QStringLiteral("the entry's local header is damaged"));
        return Open::Damaged;
    }

    d->offset = start;
    d->remaining = e.compressedSize;
    d->cipher.reset();
    if (e.encrypted()) {
        if (e.compressedSize < quint64(Cipher::HeaderSize)) {
            d->error = makeError(
                ErrorKind::ZipDamaged, QStringLiteral("the entry's encryption header is missing"));
            return Open::Damaged;
        }
        unsigned char header[Cipher::HeaderSize];
        if (!d->readAt(header, sizeof header, d->offset)) return Open::Damaged;
        Cipher cipher(password);
        if (!cipher.checkHeader(header, e.checkByte())) {
            d->error = makeError(ErrorKind::ZipPassword, QStringLiteral("the password is wrong"));
            return Open::NeedsPassword;
        }
        d->cipher.emplace(cipher);
        d->offset += Cipher::HeaderSize;
        d->remaining -= Cipher::HeaderSize;
    }

    if (e.method == Z_DEFLATED) {
        if (!d->inflaterReady) {
            std::memset(&d->inflater, 0, sizeof d->inflater);
            if (inflateInit2(&d->inflater, -15) != Z_OK) {
                d->error
                    = makeError(ErrorKind::ZipLibrary, QStringLiteral("decompression could not be started"));
                return Open::Damaged;
            }
            d->inflaterReady = true;
        } else if (inflateReset(&d->inflater) != Z_OK) {
            d->error = makeError(ErrorKind::ZipLibrary, QStringLiteral("decompression could not be started"));
            return Open::Damaged;
        }
        d->inflater.next_in = nullptr;
        d->inflater.avail_in = 0;
        d->in.resize(size_t(std::min<quint64>(std::max<quint64>(d->remaining, 1), quint64(ReadChunk))));
    }
    d->produced = 0;
    d->crc = 0;
    d->state = Impl::State::Reading;
    return Open::Ok;
}

qint64 Reader::read(char* data, qint64 n)
{
    switch (d->state) {
    case Impl::State::Ended:
        return 0;
    case Impl::State::Reading:
        break;
    case Impl::State::Idle:
        d->error = makeError(ErrorKind::ZipLibrary, QStringLiteral("no entry is open for reading"));
        return -1;
    case Impl::State::Failed:
        return -1;
    }
    if (n <= 0) return 0;
    return d->info.method == Z_DEFLATED ? d->readDeflated(data, n) : d->readStored(data, n);
}

void Reader::closeEntry()
{
    d->state = Impl::State::Idle;
    d->cipher.reset();
}

void Reader::close()
{
    d->closeArchive();
}

QString Reader::errorText() const
{
    return d->error.detail;
}

const Error& Reader::error() const
{
    return d->error;
}

} // namespace platform::zip
