#include "platform/Zip.h"
#include "platform/ZipRecords.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <zlib.h>

namespace platform {

// The end records and the central directory are parsed here (ZIP application note, sections
// 4.3.6-4.3.16), not by a library's reader: the directory is read to its end whatever its counts say, the
// end record is found behind the longest comments, a Zip64 archive with bytes in front of it is placed,
// and the 64-bit values of the Zip64 fields are taken on every platform.

namespace zip {

namespace {

// Compressed data is read in pieces of at most this size.
constexpr qint64 ReadChunk = 1024 * 1024;
// The data of entries up to this size is taken from a window read ahead over the archive: an archive of many
// small files is read in a few large reads instead of one per entry.
constexpr size_t SmallData = 64 * 1024;
constexpr size_t DataWindow = 256 * 1024;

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

} // namespace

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

        info = entryInfo(c, p);
        haveEntry = true;
        return true;
    }

    // ---- Entry data

    // Reads the encryption header at the start of the entry's data and checks the password with it.
    Open startDecrypting(const QByteArray& password)
    {
        if (info.compressedSize < quint64(Cipher::HeaderSize)) {
            error = makeError(
                ErrorKind::ZipDamaged, QStringLiteral("the entry's encryption header is missing"));
            return Open::Damaged;
        }
        unsigned char header[Cipher::HeaderSize];
        if (!readAt(header, sizeof header, offset)) return Open::Damaged;
        Cipher c(password);
        if (!c.checkHeader(header, info.checkByte())) {
            error = makeError(ErrorKind::ZipPassword, QStringLiteral("the password is wrong"));
            return Open::NeedsPassword;
        }
        cipher.emplace(c);
        offset += Cipher::HeaderSize;
        remaining -= Cipher::HeaderSize;
        return Open::Ok;
    }

    // One inflate state serves every entry in turn.
    bool startInflating()
    {
        if (!inflaterReady) {
            std::memset(&inflater, 0, sizeof inflater);
            inflaterReady = inflateInit2(&inflater, -15) == Z_OK;
            if (!inflaterReady) {
                error
                    = makeError(ErrorKind::ZipLibrary, QStringLiteral("decompression could not be started"));
                return false;
            }
        } else if (inflateReset(&inflater) != Z_OK) {
            error = makeError(ErrorKind::ZipLibrary, QStringLiteral("decompression could not be started"));
            return false;
        }
        inflater.next_in = nullptr;
        inflater.avail_in = 0;
        in.resize(size_t(std::min<quint64>(std::max<quint64>(remaining, 1), quint64(ReadChunk))));
        return true;
    }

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
    : m_d(std::make_unique<Impl>())
{
}

Reader::~Reader() = default;

bool Reader::open(const QString& path)
{
    close();
    m_d->error = {};
    return m_d->openArchive(path);
}

bool Reader::first()
{
    if (m_d->fd < 0) return false;
    return m_d->select(0);
}

bool Reader::next()
{
    if (m_d->fd < 0) return false;
    return m_d->select(m_d->haveEntry ? m_d->current + 1 : m_d->entries.size());
}

bool Reader::directoryDamaged() const
{
    return m_d->listFailed;
}

const EntryInfo& Reader::entry() const
{
    return m_d->info;
}

Reader::Open Reader::openEntry(const QByteArray& password)
{
    closeEntry();
    const EntryInfo& e = m_d->info;
    if (m_d->fd < 0 || !m_d->haveEntry) {
        m_d->error = makeError(ErrorKind::ZipLibrary, QStringLiteral("no entry is selected"));
        return Open::Damaged;
    }
    if (e.method != 0 && e.method != Z_DEFLATED) {
        m_d->error = makeError(ErrorKind::ZipUnsupported,
            QStringLiteral("the entry uses compression method %1, which is not supported").arg(e.method));
        return Open::Unsupported;
    }
    if (e.encrypted() && (e.flags & 0x0040)) {
        m_d->error = makeError(ErrorKind::ZipUnsupported,
            QStringLiteral("the entry uses strong encryption, which is not supported"));
        return Open::Unsupported;
    }
    if (e.encrypted() && password.isEmpty()) {
        m_d->error = makeError(ErrorKind::ZipPassword, QStringLiteral("the entry is encrypted"));
        return Open::NeedsPassword;
    }

    // Where the data starts was found when the archive was opened; the data was seen to lie in the archive.
    const quint64 start = m_d->entries[m_d->current].dataStart;
    if (start == 0) {
        m_d->error = makeError(ErrorKind::ZipDamaged, QStringLiteral("the entry's local header is damaged"));
        return Open::Damaged;
    }

    m_d->offset = start;
    m_d->remaining = e.compressedSize;
    m_d->cipher.reset();
    if (e.encrypted()) {
        const Open decrypting = m_d->startDecrypting(password);
        if (decrypting != Open::Ok) return decrypting;
    }
    if (e.method == Z_DEFLATED && !m_d->startInflating()) return Open::Damaged;
    m_d->produced = 0;
    m_d->crc = 0;
    m_d->state = Impl::State::Reading;
    return Open::Ok;
}

qint64 Reader::read(char* data, qint64 n)
{
    switch (m_d->state) {
    case Impl::State::Ended:
        return 0;
    case Impl::State::Reading:
        break;
    case Impl::State::Idle:
        m_d->error = makeError(ErrorKind::ZipLibrary, QStringLiteral("no entry is open for reading"));
        return -1;
    case Impl::State::Failed:
        return -1;
    }
    if (n <= 0) return 0;
    return m_d->info.method == Z_DEFLATED ? m_d->readDeflated(data, n) : m_d->readStored(data, n);
}

void Reader::closeEntry()
{
    m_d->state = Impl::State::Idle;
    m_d->cipher.reset();
}

void Reader::close()
{
    m_d->closeArchive();
}

QString Reader::errorText() const
{
    return m_d->error.detail;
}

const Error& Reader::error() const
{
    return m_d->error;
}

} // namespace zip

} // namespace platform
