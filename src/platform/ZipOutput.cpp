/*
 * Implements the writer's two byte sinks on top of an Output. ArchiveFile appends at a running end
 * offset, gathers small appends into a buffer of up to 256 KB and patches earlier bytes, either in
 * that buffer or on disk. After its first failure it refuses every call. DirectoryStore collects
 * central directory records in memory and, past a megabyte, moves them to a private file beside
 * the archive. At the end, copyTo replays the records into the archive through
 * ArchiveFile::append.
 */
#include "platform/ZipOutput.h"
#include "platform/ZipRecords.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace zip {

// Goes on after short writes and interruptions; EIO for a write that made no progress.
int Output::writeAt(int fd, const char* data, size_t n, quint64 at)
{
    while (n > 0) {
        // pwrite writes at an absolute offset without moving the file position, so appends and
        // overwrites never depend on a shared cursor.
        const ssize_t w = ::pwrite(fd, data, n, off_t(at));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno;
        // A write that reports zero bytes would otherwise loop forever.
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

// ---------------------------------------------------------------------------------------------------
// ArchiveFile

ArchiveFile::~ArchiveFile()
{
    if (m_fd >= 0) ::close(m_fd);
}

void ArchiveFile::open(Output* output, int fd)
{
    m_output = output;
    m_fd = fd;
}

bool ArchiveFile::writeAt(const char* data, size_t n, quint64 at)
{
    if (const int failed = m_output->writeAt(m_fd, data, n, at)) {
        m_error = failed;
        return false;
    }
    return true;
}

bool ArchiveFile::flush()
{
    if (m_error) return false;
    if (m_pending.empty()) return true;
    // The pending bytes are the last ones before m_end. With m_end 1000 and 300 pending, they go
    // to offset 700.
    const bool ok = writeAt(m_pending.data(), m_pending.size(), m_end - m_pending.size());
    m_pending.clear();
    return ok;
}

bool ArchiveFile::append(const char* data, size_t n)
{
    if (m_error) return false;
    // A large piece skips the buffer: the pending bytes are written first so the file stays in
    // order, then the piece goes straight to m_end.
    if (n >= PendingLimit) {
        if (!flush() || !writeAt(data, n, m_end)) return false;
        m_end += n;
        return true;
    }
    m_pending.insert(m_pending.end(), data, data + n);
    m_end += n;
    // Reaching PendingLimit flushes at once, so the buffer never keeps PendingLimit bytes or more.
    return m_pending.size() < PendingLimit || flush();
}

bool ArchiveFile::overwrite(const QByteArray& bytes, quint64 at)
{
    if (m_error) return false;
    const size_t n = size_t(bytes.size());
    const quint64 pendingStart = m_end - m_pending.size();
    // Most headers are still gathered, with their entry's data: they change in memory.
    if (at >= pendingStart && at + n <= m_end) {
        std::memcpy(m_pending.data() + (at - pendingStart), bytes.constData(), n);
        return true;
    }
    // When the range only partly overlaps the pending bytes, they are flushed first so the new
    // bytes land on top of the stale copy.
    if (at + n > pendingStart && !flush()) return false;
    return writeAt(bytes.constData(), n, at);
}

bool ArchiveFile::close()
{
    if (!flush()) return false;
    const int fd = m_fd;
    // The descriptor is cleared before closing, so the destructor never closes it a second time,
    // whatever the result.
    m_fd = -1;
    m_error = m_output->close(fd);
    return m_error == 0;
}

// ---------------------------------------------------------------------------------------------------
// DirectoryStore

DirectoryStore::~DirectoryStore()
{
    if (m_fd >= 0) ::close(m_fd);
}

void DirectoryStore::setFolder(const QByteArray& folder, Output* output)
{
    m_folder = folder;
    m_output = output;
}

bool DirectoryStore::append(const QByteArray& record)
{
    m_memory.insert(m_memory.end(), record.begin(), record.end());
    ++m_count;
    if (m_memory.size() < MemoryLimit || m_noFile) return true;
    if (m_fd < 0 && !makeFile()) {
        // Without a file the records stay in memory for good, and makeFile is not tried again.
        m_noFile = true;
        return true;
    }
    // m_stored is the file's length, so each batch goes right after the previous one.
    if (!writeAt(m_fd, m_memory.data(), m_memory.size(), m_stored)) return false;
    m_stored += m_memory.size();
    m_memory.clear();
    return true;
}

bool DirectoryStore::copyTo(ArchiveFile& archive)
{
    if (m_stored > 0) {
        // With 2.5 MB stored, the records are copied as 1 MB, 1 MB and 0.5 MB, then the in-memory
        // tail is appended.
        std::vector<char> buffer(size_t(std::min<quint64>(m_stored, MemoryLimit)));
        for (quint64 done = 0; done < m_stored;) {
            const size_t n = size_t(std::min<quint64>(m_stored - done, buffer.size()));
            const ssize_t got = readFully(m_fd, buffer.data(), n, done);
            if (got != ssize_t(n)) {
                // A read that returns fewer bytes without an error gives EIO.
                m_error = got < 0 ? errno : EIO;
                return false;
            }
            if (!archive.append(buffer.data(), n)) return false;
            done += n;
        }
    }
    return archive.append(m_memory.data(), m_memory.size());
}

bool DirectoryStore::writeAt(int fd, const char* p, size_t n, quint64 at)
{
    if (const int failed = m_output->writeAt(fd, p, n, at)) {
        m_error = failed;
        return false;
    }
    return true;
}

// A file only this writer sees: nameless where the file system allows it, else made under a name nobody
// else has and unlinked at once.
bool DirectoryStore::makeFile()
{
    if (m_folder.isEmpty()) return false;
    // O_TMPFILE makes an unnamed file in the folder. Where it fails, the loop falls back to named
    // files.
    m_fd = ::open(m_folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    for (int attempt = 0; m_fd < 0 && attempt < 16; ++attempt) {
        const QByteArray name = m_folder + "/.kavelin-directory-"
            + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        // O_EXCL with O_NOFOLLOW requires a name that does not exist, not even as a symbolic link.
        // EEXIST retries with a new random name up to 16 times; any other error stops.
        m_fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd >= 0) {
            ::unlink(name.constData());
        } else if (errno != EEXIST) {
            break;
        }
    }
    return m_fd >= 0;
}

} // namespace zip

} // namespace platform
