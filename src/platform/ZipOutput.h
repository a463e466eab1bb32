#pragma once
// Internal to the zip facility (the writer, src/platform/ZipWriter.cpp); everyone else includes
// platform/Zip.h. Where a writer's bytes go: the archive, and the central directory kept meanwhile.
#include "platform/Zip.h"

#include <QByteArray>
#include <vector>

namespace platform {

namespace zip {

// The archive as the writer makes it: bytes appended at its end, small ones gathered into larger writes,
// and a local header written again over itself once its entry's sizes are known (in memory while it is
// still gathered: a small entry reaches the disk in one write). The first failure is kept: every later
// call fails too. A file that is not closed keeps only what was written, nothing still gathered.
class ArchiveFile {
public:
    ~ArchiveFile();

    // Takes the descriptor over.
    void open(Output* output, int fd);
    int fd() const { return m_fd; }
    // Where the next appended byte goes.
    quint64 end() const { return m_end; }

    bool append(const char* data, size_t n);
    bool append(const QByteArray& bytes) { return append(bytes.constData(), size_t(bytes.size())); }
    // Writes over bytes appended before.
    bool overwrite(const QByteArray& bytes, quint64 at);
    // Writes what is gathered.
    bool flush();
    // Writes what is gathered, then closes the file through the output.
    bool close();

    // The errno of the first failed write or close; 0 when none failed.
    int error() const { return m_error; }

private:
    bool writeAt(const char* data, size_t n, quint64 at);

    static constexpr size_t PendingLimit = 256 * 1024;

    Output* m_output = nullptr;
    int m_fd = -1;
    quint64 m_end = 0;
    std::vector<char> m_pending; // the bytes before m_end
    int m_error = 0;
};

// The central directory while the entries are written. Beyond a megabyte (some 12,000 entries) the
// records go to a nameless file beside the archive, so that the writer's memory stays the same whatever
// the number of entries; without such a file they stay in memory, as compact as the records themselves.
class DirectoryStore {
public:
    ~DirectoryStore();

    // Where a file for the records may be made: the archive's folder, which holds as much as the
    // archive. Empty: the records stay in memory. The records are written through output.
    void setFolder(const QByteArray& folder, Output* output);

    // Adds a record; false (error() tells why) when its file cannot be written.
    bool append(const QByteArray& record);

    quint64 count() const { return m_count; }
    quint64 size() const { return m_stored + m_memory.size(); }

    // Appends every record, in the order they came, to the archive.
    bool copyTo(ArchiveFile& archive);

    int error() const { return m_error; }

private:
    static constexpr size_t MemoryLimit = 1024 * 1024;

    bool writeAt(int fd, const char* p, size_t n, quint64 at);
    bool makeFile();

    QByteArray m_folder;
    Output* m_output = nullptr;
    std::vector<char> m_memory;
    int m_fd = -1;
    quint64 m_stored = 0; // bytes in the file
    quint64 m_count = 0;
    bool m_noFile = false;
    int m_error = 0;
};

} // namespace zip

} // namespace platform
