#include "platform/DeflatePool.h"
#include "platform/Files.h"
#include "platform/Zip.h"
#include "platform/ZipOutput.h"
#include "platform/ZipRecords.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform {

// The writer puts the records together itself (platform/ZipRecords.h) and deflates with zlib: a local
// header before each entry's data, written again over itself once the sizes and the CRC are known, the
// central records kept aside until the end, then the end records.

namespace zip {

namespace {

// Deflate output is written as it is produced; this is all the compressed data a writer holds.
constexpr size_t DeflateBufferSize = 512 * 1024;

// Whether the local header needs room for 64-bit sizes: decided before the data is written, from the
// size and the most deflate can make of it plus an encryption header.
bool zip64For(z_stream* deflater, qint64 size)
{
    if (size >= qint64(Unknown32)) return true;
    return deflateBound(deflater, uLong(size)) + Cipher::HeaderSize >= Unknown32;
}

// The folder the file open at fd is in now, as the kernel tells it; empty when it cannot tell. A file made
// without a name (O_TMPFILE, as archives are until they are whole) reads "<folder>/#<inode> (deleted)": its
// folder is still the one it will be named in.
QByteArray folderOf(int fd)
{
    QByteArray path = pathOfOpenItem(fd);
    if (path.isEmpty()) return {};
    if (path.endsWith(" (deleted)")) path.chop(10);
    const qsizetype slash = path.lastIndexOf('/');
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

// The external attributes of an entry made on Unix: the mode above, and below the MS-DOS attributes as
// Info-ZIP's zip sets them: read-only when the owner may not write, and the folder bit. Never setuid,
// setgid or sticky bits.
quint32 externalAttributes(bool folder, int permissions)
{
    const quint32 mode
        = folder ? (S_IFDIR | 0755) : (S_IFREG | quint32(permissions < 0 ? 0644 : permissions & 0777));
    return (mode << 16) | (folder ? 0x10 : 0) | ((mode & S_IWUSR) ? 0 : 0x01);
}

} // namespace

struct Writer::Impl {
    enum class State { Idle, Open, InEntry, Failed, Closed };
    State state = State::Idle;
    std::shared_ptr<Output> output;
    ArchiveFile file;
    DirectoryStore directory;
    Error error;

    z_stream deflater {};
    bool deflaterReady = false;
    std::vector<unsigned char> out;

    // The open entry; its record gets its sizes and CRC when it is closed.
    EntryRecord record;
    qint64 size = 0; // as announced at opening
    qint64 written = 0;
    quint32 crc = 0; // of what was written
    quint32 expectedCrc = 0; // as given at opening (encrypted entries)
    std::optional<Cipher> cipher;
    quint64 compressed = 0; // bytes of entry data written (the encryption header included)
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
    bool failFile() { return failSystem(QStringLiteral("the archive could not be written"), file.error()); }

    bool put(const unsigned char* data, size_t n)
    {
        compressed += n;
        return file.append(reinterpret_cast<const char*>(data), n) || failFile();
    }

    bool startEntry(const QByteArray& name, const QDateTime& modified, bool folder, bool encrypted,
        int permissions, qint64 announced);
    bool startData(const QByteArray& password, quint32 promisedCrc);
    bool finishEntry();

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

// Writes the entry's local header, its sizes and CRC still unknown, where the entry starts.
bool Writer::Impl::startEntry(const QByteArray& name, const QDateTime& modified, bool folder, bool encrypted,
    int permissions, qint64 announced)
{
    const bool nonAscii = std::any_of(name.begin(), name.end(), [](char c) { return (c & 0x80) != 0; });
    record = EntryRecord();
    record.name = name;
    // Deflated entries carry the "maximum compression" bits of level 9.
    record.flags = quint16((encrypted ? 0x0001 : 0) | (nonAscii ? 0x0800 : 0) | (folder ? 0 : 0x0002));
    record.method = folder ? 0 : Z_DEFLATED;
    record.dos = dosDateTime(modified);
    record.externalAttributes = externalAttributes(folder, permissions);
    record.localOffset = file.end();
    record.zip64 = zip64For(&deflater, announced);
    stored = folder;
    compressed = 0;
    if (!file.append(localHeader(record))) return failFile();
    state = State::InEntry;
    return true;
}

// Readies the deflater (or the pool) and the cipher, and writes the encryption header.
bool Writer::Impl::startData(const QByteArray& password, quint32 promisedCrc)
{
    // An entry of two blocks or more is worth the threads; a smaller one is deflated here, at once. So is
    // one whose 32-bit sizes would fit one deflate's output but perhaps not that of the blocks.
    parallel = !stored && threads > 1 && size >= SmallestInBlocks
        && (record.zip64 || blocksBound(&deflater, size) + Cipher::HeaderSize < Unknown32) && startBlocks();
    if (!parallel && deflateReset(&deflater) != Z_OK)
        return fail(QStringLiteral("compression could not be started"));
    written = 0;
    crc = 0;
    expectedCrc = promisedCrc;
    cipher.reset();
    if (record.flags & 0x0001) {
        cipher.emplace(password);
        const auto header = cipher->makeHeader(promisedCrc);
        if (!put(header.data(), header.size())) return false;
    }
    // The pool encrypts the blocks, after the header.
    if (parallel) pool->setCipher(cipher ? &*cipher : nullptr);
    return true;
}

// The data is all written: the local header gets the sizes and CRC, the directory the entry's record.
bool Writer::Impl::finishEntry()
{
    // The header written at opening carries the CRC the caller promised; content that differs would be
    // refused by every reader.
    if (cipher && crc != expectedCrc)
        return failSource(QStringLiteral("the file changed while it was being packed"));
    record.crc = crc;
    record.size = quint64(written);
    record.compressedSize = compressed;
    // Never met: the size decided Zip64 with deflate's bound, and more than the size is refused.
    if (!record.zip64 && (record.size >= Unknown32 || record.compressedSize >= Unknown32))
        return fail(QStringLiteral("the entry outgrew its 32-bit sizes"), ErrorKind::ZipLimit);
    // Every entry reaches the disk when it is closed: a full disk stops the packing at the entry that
    // met it, before the next file is read.
    if (!file.overwrite(localHeader(record), record.localOffset) || !file.flush()) return failFile();
    if (!directory.append(centralRecord(record)))
        return failSystem(QStringLiteral("the archive's directory could not be kept"), directory.error());
    cipher.reset();
    state = State::Open;
    return true;
}

Writer::Writer(std::shared_ptr<Output> output)
    : m_d(std::make_unique<Impl>())
{
    m_d->output = output ? std::move(output) : std::make_shared<Output>();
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

quint64 Writer::largestArchiveOfOneFile(qint64 size)
{
    z_stream s;
    const bool ready = initDeflater(&s);
    // Without a deflater zlib gives its bound for any settings, larger still.
    z_stream* deflater = ready ? &s : nullptr;
    // The data as this writer deflates it on any number of threads: in one piece, or in blocks whose
    // flushes make it a few bytes a megabyte longer than one deflate's bound.
    quint64 data = deflateBound(deflater, uLong(size));
    if (size >= SmallestInBlocks) data = std::max(data, blocksBound(deflater, size));
    if (ready) deflateEnd(&s);
    // A file's name is at most 255 bytes, and it is stored twice.
    constexpr quint64 Name = 255;
    // Extra fields besides Zip64 (times, owners) that a writer may add to each header.
    constexpr quint64 OtherExtras = 64;
    constexpr quint64 Local = LocalSize + Name + 20 + OtherExtras; // with its Zip64 field
    constexpr quint64 EncryptionHeader = Cipher::HeaderSize; // counted whether or not there is a password
    constexpr quint64 DataDescriptor = 24; // with Zip64 sizes
    constexpr quint64 CentralRecord = CentralSize + Name + 28 + OtherExtras;
    constexpr quint64 Ends = End64Size + LocatorSize + EndSize + 255; // and a comment
    return data + Local + EncryptionHeader + DataDescriptor + CentralRecord + Ends;
}

void Writer::setThreads(int threads)
{
    m_d->threads = std::clamp(threads, 1, MaxThreads);
}

bool Writer::open(const QString& path)
{
    if (m_d->state != Impl::State::Idle)
        return m_d->fail(QStringLiteral("the archive writer is already in use"));
    const int fd
        = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return m_d->failSystem(QStringLiteral("the archive could not be opened"), errno);
    return open(fd);
}

bool Writer::open(int fd)
{
    if (m_d->state != Impl::State::Idle) {
        ::close(fd);
        return m_d->fail(QStringLiteral("the archive writer is already in use"));
    }
    m_d->file.open(m_d->output.get(), fd);
    m_d->directory.setFolder(folderOf(fd), m_d->output.get());

    if (!initDeflater(&m_d->deflater)) return m_d->fail(QStringLiteral("compression could not be started"));
    m_d->deflaterReady = true;
    m_d->out.resize(DeflateBufferSize);
    m_d->state = Impl::State::Open;
    return true;
}

bool Writer::openEntry(const QString& name, const QDateTime& modified, qint64 size,
    const QByteArray& password, quint32 crc, int permissions)
{
    if (m_d->state == Impl::State::Failed) return false;
    if (m_d->state != Impl::State::Open)
        return m_d->fail(QStringLiteral("no archive is open for a new entry"));

    const QByteArray utf8 = name.toUtf8();
    if (utf8.size() > 0xFFFF)
        return m_d->fail(QStringLiteral("the name is longer than 65535 bytes"), ErrorKind::ZipLimit);
    if (utf8.contains('\0'))
        return m_d->fail(QStringLiteral("the name contains a NUL character"), ErrorKind::ZipLimit);
    if (size < 0) return m_d->fail(QStringLiteral("the entry has a negative size"));
    // A folder entry ("name/") is stored without data.
    const bool folder = utf8.endsWith('/');
    if (folder && size != 0) return m_d->fail(QStringLiteral("a folder entry cannot hold data"));
    const bool encrypted = !password.isEmpty() && !folder;

    m_d->size = size;
    return m_d->startEntry(utf8, modified, folder, encrypted, permissions, size)
        && m_d->startData(password, crc);
}

bool Writer::write(const char* data, qint64 n)
{
    if (m_d->state == Impl::State::Failed) return false;
    if (m_d->state != Impl::State::InEntry) return m_d->fail(QStringLiteral("no entry is open for writing"));
    if (n < 0) return m_d->fail(QStringLiteral("a negative length was written"));
    if (n > m_d->size - m_d->written)
        return m_d->failSource(QStringLiteral("the file grew while it was being packed"));
    if (m_d->parallel) return m_d->writeBlocks(data, n);
    while (n > 0) {
        const qint64 piece = std::min(n, MaxPiece);
        m_d->crc = crc32(m_d->crc, data, size_t(piece));
        m_d->deflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        m_d->deflater.avail_in = uInt(piece);
        if (!m_d->pump(Z_NO_FLUSH)) return false;
        m_d->written += piece;
        data += piece;
        n -= piece;
    }
    return true;
}

bool Writer::closeEntry()
{
    if (m_d->state == Impl::State::Failed) return false;
    if (m_d->state != Impl::State::InEntry) return m_d->fail(QStringLiteral("no entry is open"));
    if (m_d->parallel) {
        if (!m_d->submit(true) || !m_d->collect(true)) return false;
    } else if (!m_d->stored) {
        m_d->deflater.next_in = nullptr;
        m_d->deflater.avail_in = 0;
        if (!m_d->pump(Z_FINISH)) return false;
    }
    return m_d->finishEntry();
}

bool Writer::close(const QString& comment)
{
    if (m_d->state == Impl::State::Failed) return false;
    if (m_d->state == Impl::State::InEntry && !closeEntry()) return false;
    if (m_d->state != Impl::State::Open) return m_d->fail(QStringLiteral("no archive is open"));
    const QByteArray text = comment.toUtf8();
    if (text.size() > 0xFFFF)
        return m_d->fail(
            QStringLiteral("the archive comment is longer than 65535 bytes"), ErrorKind::ZipLimit);
    const quint64 start = m_d->file.end();
    if (!m_d->directory.copyTo(m_d->file)) {
        if (m_d->file.error()) return m_d->failFile();
        return m_d->failSystem(
            QStringLiteral("the archive's directory could not be read back"), m_d->directory.error());
    }
    const QByteArray end = endRecords(m_d->directory.count(), m_d->directory.size(), start, text);
    if (!m_d->file.append(end) || !m_d->file.close()) return m_d->failFile();
    m_d->state = Impl::State::Closed;
    return true;
}

QString Writer::errorText() const
{
    return m_d->error.detail;
}

const Error& Writer::error() const
{
    return m_d->error;
}

} // namespace zip

} // namespace platform
