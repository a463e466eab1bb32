#include "Zip.h"

#include <QFile>
#include <QStringDecoder>
#include <QRandomGenerator>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <unzip.h>
#include <zip.h>
#include <zlib.h>

namespace platform::zip {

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

constexpr quint32 crcByte(quint32 crc, unsigned char b) { return CrcTable[(crc ^ b) & 0xff] ^ (crc >> 8); }

// Code page 437, the encoding of names written without the UTF-8 flag: bytes 0x80..0xFF.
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
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString s = utf8(raw);
    if (utf8Flag || !utf8.hasError()) return s;
    return fromCp437(raw);
}

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Data is handed to minizip and zlib in pieces their 32-bit lengths can hold.
constexpr qint64 MaxPiece = qint64(1) << 30;

// Deflate output is written as it is produced; this is all the compressed data a writer holds.
constexpr size_t DeflateBufferSize = 512 * 1024;
// Compressed data is read in pieces of at most this size.
constexpr qint64 ReadChunk = 1024 * 1024;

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

// ---- The writer's file: a descriptor behind minizip's file functions. Small writes (minizip writes
// headers a few bytes at a time) are gathered; an abandoned file accepts and drops everything, so that
// minizip can free its state without writing a directory.

struct OutFile {
    int fd = -1;
    quint64 pos = 0;        // minizip's idea of the file position
    std::vector<char> pending;
    quint64 pendingStart = 0;
    int error = 0;          // the first errno of a failed write or close
    bool abandoned = false;

    static constexpr size_t PendingLimit = 256 * 1024;

    bool writeAt(const char* p, size_t n, quint64 at)
    {
        while (n > 0) {
            const ssize_t w = ::pwrite(fd, p, n, off_t(at));
            if (w < 0) {
                if (errno == EINTR) continue;
                error = errno;
                return false;
            }
            if (w == 0) {
                error = EIO;
                return false;
            }
            p += w;
            n -= size_t(w);
            at += quint64(w);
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

    uLong write(const void* buf, uLong size)
    {
        if (abandoned) return size;
        if (error) return 0;
        const char* p = static_cast<const char*>(buf);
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

voidpf ZCALLBACK outOpen(voidpf opaque, const void*, int) { return opaque; }
uLong ZCALLBACK outRead(voidpf, voidpf, void*, uLong) { return 0; }
uLong ZCALLBACK outWrite(voidpf, voidpf stream, const void* buf, uLong size)
{
    return static_cast<OutFile*>(stream)->write(buf, size);
}
ZPOS64_T ZCALLBACK outTell(voidpf, voidpf stream) { return static_cast<OutFile*>(stream)->pos; }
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
int ZCALLBACK outClose(voidpf, voidpf stream)
{
    auto* f = static_cast<OutFile*>(stream);
    bool ok = f->abandoned || f->flush();
    if (::close(f->fd) != 0 && ok && !f->abandoned) {
        f->error = errno;
        ok = false;
    }
    f->fd = -1;
    return ok ? 0 : -1;
}
int ZCALLBACK outError(voidpf, voidpf stream) { return static_cast<OutFile*>(stream)->error != 0; }

// ---- The reader's file: stdio (minizip reads its headers a byte at a time) on a descriptor that is not
// inherited by launched programs; entry data is read with pread on the same descriptor.

voidpf ZCALLBACK inOpen(voidpf opaque, const void*, int) { return opaque; }
uLong ZCALLBACK inRead(voidpf, voidpf stream, void* buf, uLong size)
{
    return uLong(std::fread(buf, 1, size, static_cast<FILE*>(stream)));
}
uLong ZCALLBACK inWrite(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T ZCALLBACK inTell(voidpf, voidpf stream) { return ZPOS64_T(::ftello(static_cast<FILE*>(stream))); }
long ZCALLBACK inSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    const int whence = origin == ZLIB_FILEFUNC_SEEK_SET ? SEEK_SET
        : origin == ZLIB_FILEFUNC_SEEK_CUR              ? SEEK_CUR
                                                        : SEEK_END;
    return ::fseeko(static_cast<FILE*>(stream), off_t(offset), whence) == 0 ? 0 : -1;
}
int ZCALLBACK inClose(voidpf, voidpf) { return 0; } // the reader closes its FILE itself
int ZCALLBACK inError(voidpf, voidpf stream) { return std::ferror(static_cast<FILE*>(stream)); }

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
template <bool Encrypting>
static void crypt(quint32* keys, unsigned char* data, size_t n)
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

void Cipher::encrypt(unsigned char* data, size_t n) { crypt<true>(m_keys, data, n); }

void Cipher::decrypt(unsigned char* data, size_t n) { crypt<false>(m_keys, data, n); }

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
    constexpr quint32 Earliest = (0u << 25) | (1u << 21) | (1u << 16);                            // 1980-01-01 00:00:00
    constexpr quint32 Latest = (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u; // 2107-12-31 23:59:58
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
    OutFile file;
    zipFile zf = nullptr;
    QString error;
    bool sourceChanged = false;

    z_stream deflater {};
    bool deflaterReady = false;
    std::vector<unsigned char> out;

    // The open entry.
    qint64 size = 0;
    qint64 written = 0;
    quint32 crc = 0;         // of what was written
    quint32 expectedCrc = 0; // as given at opening (encrypted entries)
    std::optional<Cipher> cipher;
    quint64 compressed = 0;     // bytes of entry data written (the encryption header included)
    quint64 localHeaderAt = 0;  // where the entry's local header starts
    size_t nameLength = 0;
    bool zip64 = false;

    ~Impl()
    {
        if (zf) {
            // Abandoned: let minizip free its state while the file takes no more bytes.
            file.abandoned = true;
            zipClose(zf, nullptr);
        } else if (file.fd >= 0) {
            ::close(file.fd);
        }
        if (deflaterReady) deflateEnd(&deflater);
    }

    bool fail(const QString& what)
    {
        error = what;
        state = State::Failed;
        return false;
    }
    bool failSource(const QString& what)
    {
        sourceChanged = true;
        return fail(what);
    }
    // A minizip call failed: the file's own error says more than minizip's code.
    bool failZip(const QString& what, int code)
    {
        if (file.error) return fail(QStringLiteral("%1: %2").arg(what, errnoText(file.error)));
        return fail(QStringLiteral("%1 (zip library error %2)").arg(what).arg(code));
    }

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
        if (!file.flush()) return fail(QStringLiteral("the archive could not be written: %1").arg(errnoText(file.error)));
        unsigned char unknown[8];
        std::memset(unknown, 0xFF, sizeof unknown);
        unsigned char sizes[16];
        qToLittleEndian<quint64>(quint64(written), sizes);
        qToLittleEndian<quint64>(compressed, sizes + 8);
        const quint64 zip64Field = localHeaderAt + 30 + nameLength;
        if (!file.writeAt(reinterpret_cast<const char*>(unknown), sizeof unknown, localHeaderAt + 18)
            || !file.writeAt(reinterpret_cast<const char*>(sizes), sizeof sizes, zip64Field + 4))
            return fail(QStringLiteral("the archive could not be written: %1").arg(errnoText(file.error)));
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
};

Writer::Writer()
    : d(std::make_unique<Impl>())
{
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

bool Writer::open(const QString& path)
{
    if (d->state != Impl::State::Idle) return d->fail(QStringLiteral("the archive writer is already in use"));
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return d->fail(QStringLiteral("the archive could not be opened: %1").arg(errnoText(errno)));
    return open(fd);
}

bool Writer::open(int fd)
{
    if (d->state != Impl::State::Idle) {
        ::close(fd);
        return d->fail(QStringLiteral("the archive writer is already in use"));
    }
    d->file.fd = fd;

    if (!initDeflater(&d->deflater)) return d->fail(QStringLiteral("compression could not be started"));
    d->deflaterReady = true;
    d->out.resize(DeflateBufferSize);

    zlib_filefunc64_def funcs {};
    funcs.zopen64_file = outOpen;
    funcs.zread_file = outRead;
    funcs.zwrite_file = outWrite;
    funcs.ztell64_file = outTell;
    funcs.zseek64_file = outSeek;
    funcs.zclose_file = outClose;
    funcs.zerror_file = outError;
    funcs.opaque = &d->file;
    // The file functions write to the descriptor; minizip only wants some name to pass to them.
    d->zf = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &funcs);
    if (!d->zf) return d->failZip(QStringLiteral("the archive could not be started"), 0);
    d->state = Impl::State::Open;
    return true;
}

bool Writer::openEntry(const QString& name, const QDateTime& modified, qint64 size, const QByteArray& password,
    quint32 crc, int permissions)
{
    if (d->state == Impl::State::Failed) return false;
    if (d->state != Impl::State::Open) return d->fail(QStringLiteral("no archive is open for a new entry"));

    const QByteArray utf8 = name.toUtf8();
    if (utf8.size() > 0xFFFF) return d->fail(QStringLiteral("the name is longer than 65535 bytes"));
    if (utf8.contains('\0')) return d->fail(QStringLiteral("the name contains a NUL character"));
    if (size < 0) return d->fail(QStringLiteral("the entry has a negative size"));
    const bool nonAscii = std::any_of(utf8.begin(), utf8.end(), [](char c) { return (c & 0x80) != 0; });
    const bool encrypted = !password.isEmpty();

    zip_fileinfo info {};
    info.dosDate = dosDateTime(modified); // never 0, so minizip takes it as it is
    info.internal_fa = 0;
    info.external_fa = 0;
    const uLong flagBase = (encrypted ? 0x0001 : 0) | (nonAscii ? 0x0800 : 0);
    const int zip64 = zip64For(&d->deflater, size) ? 1 : 0;
    Q_UNUSED(permissions);

    // Raw mode: minizip writes the headers, this class the compressed (and encrypted) data. Never hand
    // minizip the password: it would add its own header and encrypt a second time.
    d->localHeaderAt = d->file.pos;
    d->nameLength = size_t(utf8.size());
    d->zip64 = zip64;
    d->compressed = 0;
    const int r = zipOpenNewFileInZip4_64(d->zf, utf8.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
        Z_DEFLATED, 9, 1, -15, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0, flagBase, zip64);
    if (r != ZIP_OK) return d->failZip(QStringLiteral("the entry could not be started"), r);
    d->state = Impl::State::InEntry;

    if (deflateReset(&d->deflater) != Z_OK) return d->fail(QStringLiteral("compression could not be started"));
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
    return true;
}

bool Writer::write(const char* data, qint64 n)
{
    if (d->state == Impl::State::Failed) return false;
    if (d->state != Impl::State::InEntry) return d->fail(QStringLiteral("no entry is open for writing"));
    if (n < 0) return d->fail(QStringLiteral("a negative length was written"));
    if (n > d->size - d->written) return d->failSource(QStringLiteral("the file grew while it was being packed"));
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
    d->deflater.next_in = nullptr;
    d->deflater.avail_in = 0;
    if (!d->pump(Z_FINISH)) return false;
    // The header written at opening carries the CRC the caller promised; content that differs would be
    // refused by every reader.
    if (d->cipher && d->crc != d->expectedCrc)
        return d->failSource(QStringLiteral("the file changed while it was being packed"));
    const int r = zipCloseFileInZipRaw64(d->zf, ZPOS64_T(d->written), d->crc);
    if (r != ZIP_OK) return d->failZip(QStringLiteral("the entry could not be finished"), r);
    if (d->zip64 && !d->fixZip64LocalHeader()) return false;
    d->cipher.reset();
    d->state = Impl::State::Open;
    return true;
}

bool Writer::close(const QString& comment)
{
    if (d->state == Impl::State::Failed) return false;
    if (d->state == Impl::State::InEntry && !closeEntry()) return false;
    if (d->state != Impl::State::Open) return d->fail(QStringLiteral("no archive is open"));
    const QByteArray text = comment.toUtf8();
    if (text.size() > 0xFFFF) return d->fail(QStringLiteral("the archive comment is longer than 65535 bytes"));
    const int r = zipClose(d->zf, text.isEmpty() ? nullptr : text.constData());
    d->zf = nullptr; // zipClose frees its state whatever it returns
    if (r != ZIP_OK) return d->failZip(QStringLiteral("the archive could not be finished"), r);
    d->state = Impl::State::Closed;
    return true;
}

QString Writer::errorText() const { return d->error; }

bool Writer::sourceChanged() const { return d->sourceChanged; }

// ---------------------------------------------------------------------------------------------------
// EntryInfo

bool EntryInfo::isFolder() const
{
    if (name.endsWith(QLatin1Char('/'))) return true;
    // MS-DOS (0), NTFS (10) and VFAT (14) keep the DOS attributes in the low byte.
    const int host = versionMadeBy >> 8;
    return (host == 0 || host == 10 || host == 14) && (externalAttributes & 0x10);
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

    FILE* file = nullptr;
    unzFile uf = nullptr;
    EntryInfo info;
    bool haveEntry = false; // first() or next() selected an entry
    bool listFailed = false; // the last first() or next() met a damaged directory
    QString error;
    std::vector<char> nameBuffer = std::vector<char>(0x10000);
    std::vector<unsigned char> extraBuffer = std::vector<unsigned char>(0x10000);
    // Where the current entry's local header lies, read from its directory record; unknown (0 with
    // localKnown false) when the record is not where the zip library says (data before the archive).
    quint64 localOffset = 0;
    bool localKnown = false;

    // The open entry.
    State state = State::Idle;
    quint64 offset = 0;    // where the next compressed bytes are in the archive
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
        if (uf) unzClose(uf);
        uf = nullptr;
        if (file) std::fclose(file);
        file = nullptr;
        info = EntryInfo();
        haveEntry = false;
        state = State::Idle;
    }

    bool load()
    {
        unz_file_info64 fi {};
        const int r = unzGetCurrentFileInfo64(uf, &fi, nameBuffer.data(), uLong(nameBuffer.size()),
            extraBuffer.data(), uLong(extraBuffer.size()), nullptr, 0);
        if (r != UNZ_OK) {
            error = QStringLiteral("the archive's directory is damaged (zip library error %1)").arg(r);
            return false;
        }
        EntryInfo e;
        e.rawName = QByteArray(nameBuffer.data(), qsizetype(std::min<uLong>(fi.size_filename, nameBuffer.size())));
        e.flags = quint16(fi.flag);
        e.name = decodeName(e.rawName, e.flags & 0x0800);
        e.method = quint16(fi.compression_method);
        e.crc = quint32(fi.crc);
        e.compressedSize = fi.compressed_size;
        e.size = fi.uncompressed_size;
        e.dosDateTime = quint32(fi.dosDate);
        e.versionMadeBy = quint16(fi.version);
        e.externalAttributes = quint32(fi.external_fa);
        e.modified = fromDosDateTime(e.dosDateTime);
        if ((e.versionMadeBy >> 8) == 3 && ((e.externalAttributes >> 16) & 0777))
            e.permissions = int((e.externalAttributes >> 16) & 0777);
        readDirectoryRecord(fi, e);
        info = std::move(e);
        haveEntry = true;
        return true;
    }

    // The system's zip library does not take 64-bit sizes and offsets from an entry's Zip64 field on
    // this platform (it compares them with the wrong "unknown" value), so they are read here: from the
    // entry's directory record, which the library has just read from its own position in the archive.
    void readDirectoryRecord(const unz_file_info64& fi, EntryInfo& e)
    {
        localKnown = false;
        unsigned char record[46];
        const ZPOS64_T recordAt = unzGetOffset64(uf);
        if (::pread(fileno(file), record, sizeof record, off_t(recordAt)) != ssize_t(sizeof record)) return;
        if (qFromLittleEndian<quint32>(record) != 0x02014b50
            || qFromLittleEndian<quint16>(record + 28) != fi.size_filename)
            return;
        quint64 offset = qFromLittleEndian<quint32>(record + 42);

        const size_t extraLength = std::min<size_t>(fi.size_file_extra, extraBuffer.size());
        for (size_t at = 0; at + 4 <= extraLength;) {
            const unsigned id = qFromLittleEndian<quint16>(&extraBuffer[at]);
            const size_t length = qFromLittleEndian<quint16>(&extraBuffer[at + 2]);
            const size_t end = std::min(at + 4 + length, extraLength);
            if (id == 0x0001) {
                // Only the fields whose 32-bit value is "unknown" are present, in this order.
                size_t p = at + 4;
                auto take = [&](quint64& value) {
                    if (value != 0xFFFFFFFFu) return;
                    if (p + 8 > end) return;
                    value = qFromLittleEndian<quint64>(&extraBuffer[p]);
                    p += 8;
                };
                take(e.size);
                take(e.compressedSize);
                take(offset);
                break;
            }
            at = end;
        }
        localOffset = offset;
        localKnown = true;
    }

    // Where the entry's data starts: after its local header, whose own name and extra lengths count.
    // 0 when the local header is not there.
    quint64 dataStart()
    {
        if (localKnown) {
            unsigned char local[30];
            if (::pread(fileno(file), local, sizeof local, off_t(localOffset)) != ssize_t(sizeof local)) return 0;
            if (qFromLittleEndian<quint32>(local) != 0x04034b50) return 0;
            return localOffset + sizeof local + qFromLittleEndian<quint16>(local + 26)
                + qFromLittleEndian<quint16>(local + 28);
        }
        // The archive has data in front of it: the library knows by how much.
        int method = 0;
        int level = 0;
        if (unzOpenCurrentFile2(uf, &method, &level, 1) != UNZ_OK) return 0;
        const quint64 start = unzGetCurrentFileZStreamPos64(uf);
        unzCloseCurrentFile(uf);
        return start;
    }

    bool step(int r)
    {
        state = State::Idle;
        haveEntry = false;
        listFailed = false;
        if (r == UNZ_END_OF_LIST_OF_FILE) {
            info = EntryInfo();
            return false;
        }
        if (r != UNZ_OK) {
            info = EntryInfo();
            error = QStringLiteral("the archive's directory is damaged (zip library error %1)").arg(r);
            listFailed = true;
            return false;
        }
        listFailed = !load();
        return !listFailed;
    }

    bool readAt(void* p, size_t n, quint64 at)
    {
        char* c = static_cast<char*>(p);
        while (n > 0) {
            const ssize_t r = ::pread(fileno(file), c, n, off_t(at));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                error = QStringLiteral("the archive could not be read: %1").arg(errnoText(errno));
                return false;
            }
            if (r == 0) {
                error = QStringLiteral("the archive ends inside this entry");
                return false;
            }
            c += r;
            n -= size_t(r);
            at += quint64(r);
        }
        return true;
    }

    qint64 fail(const QString& what)
    {
        error = what;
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

    qint64 readStored(char* data, qint64 n)
    {
        if (remaining == 0) return finish() ? 0 : -1;
        const size_t k = size_t(std::min<quint64>(quint64(n), std::min<quint64>(remaining, quint64(MaxPiece))));
        if (!readAt(data, k, offset)) return failKeep();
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
                if (!readAt(in.data(), k, offset)) return failKeep();
                offset += k;
                remaining -= k;
                if (cipher) cipher->decrypt(in.data(), k);
                inflater.next_in = in.data();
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
    d->error.clear();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        d->error = QStringLiteral("the archive could not be opened: %1").arg(errnoText(errno));
        return false;
    }
    d->file = ::fdopen(fd, "rb");
    if (!d->file) {
        d->error = QStringLiteral("the archive could not be opened: %1").arg(errnoText(errno));
        ::close(fd);
        return false;
    }
    zlib_filefunc64_def funcs {};
    funcs.zopen64_file = inOpen;
    funcs.zread_file = inRead;
    funcs.zwrite_file = inWrite;
    funcs.ztell64_file = inTell;
    funcs.zseek64_file = inSeek;
    funcs.zclose_file = inClose;
    funcs.zerror_file = inError;
    funcs.opaque = d->file;
    d->uf = unzOpen2_64(QFile::encodeName(path).constData(), &funcs);
    if (!d->uf) {
        d->error = QStringLiteral("the file is not a zip archive or it is damaged");
        d->closeArchive();
        return false;
    }
    return true;
}

bool Reader::first()
{
    if (!d->uf) return false;
    return d->step(unzGoToFirstFile(d->uf));
}

bool Reader::next()
{
    if (!d->uf) return false;
    return d->step(unzGoToNextFile(d->uf));
}

bool Reader::directoryDamaged() const { return d->listFailed; }

const EntryInfo& Reader::entry() const { return d->info; }

Reader::Open Reader::openEntry(const QByteArray& password)
{
    closeEntry();
    const EntryInfo& e = d->info;
    if (!d->uf || !d->haveEntry) {
        d->error = QStringLiteral("no entry is selected");
        return Open::Damaged;
    }
    if (e.method != 0 && e.method != Z_DEFLATED) {
        d->error = QStringLiteral("the entry uses compression method %1, which is not supported").arg(e.method);
        return Open::Unsupported;
    }
    if (e.encrypted() && (e.flags & 0x0040)) {
        d->error = QStringLiteral("the entry uses strong encryption, which is not supported");
        return Open::Unsupported;
    }
    if (e.encrypted() && password.isEmpty()) {
        d->error = QStringLiteral("the entry is encrypted");
        return Open::NeedsPassword;
    }

    const quint64 start = d->dataStart();
    if (start == 0) {
        d->error = QStringLiteral("the entry's local header is damaged");
        return Open::Damaged;
    }
    struct stat st;
    if (::fstat(fileno(d->file), &st) != 0 || quint64(st.st_size) < start
        || quint64(st.st_size) - start < e.compressedSize) {
        d->error = QStringLiteral("the archive ends inside this entry");
        return Open::Damaged;
    }

    d->offset = start;
    d->remaining = e.compressedSize;
    d->cipher.reset();
    if (e.encrypted()) {
        if (e.compressedSize < quint64(Cipher::HeaderSize)) {
            d->error = QStringLiteral("the entry's encryption header is missing");
            return Open::Damaged;
        }
        unsigned char header[Cipher::HeaderSize];
        if (!d->readAt(header, sizeof header, d->offset)) return Open::Damaged;
        Cipher cipher(password);
        if (!cipher.checkHeader(header, e.checkByte())) {
            d->error = QStringLiteral("the password is wrong");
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
                d->error = QStringLiteral("decompression could not be started");
                return Open::Damaged;
            }
            d->inflaterReady = true;
        } else if (inflateReset(&d->inflater) != Z_OK) {
            d->error = QStringLiteral("decompression could not be started");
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
        d->error = QStringLiteral("no entry is open for reading");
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

void Reader::close() { d->closeArchive(); }

QString Reader::errorText() const { return d->error; }

} // namespace platform::zip
