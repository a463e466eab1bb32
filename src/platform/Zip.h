#pragma once
// The zip facility: archives written and read by this layer itself, with zlib for deflate, inflate and
// CRC-32, and the traditional PKWARE encryption of its own. This is its one public header; the others
// (ZipRecords.h, ZipOutput.h, DeflatePool.h) belong to its own sources.
#include "platform/Error.h"
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>

namespace platform {

namespace zip {

// The traditional PKWARE stream cipher (ZIP application note, "Traditional PKWARE Encryption").
class Cipher {
public:
    static constexpr int HeaderSize = 12;

    explicit Cipher(const QByteArray& password);
    void encrypt(unsigned char* data, size_t n);
    void decrypt(unsigned char* data, size_t n);

    // The encryption header of an entry: 10 bytes from a cryptographic generator, then the two high
    // bytes of the check value (the CRC-32 of the content); returned encrypted.
    std::array<unsigned char, HeaderSize> makeHeader(quint32 crc);
    // Decrypts an entry's header and compares its last byte with checkByte (the CRC's high byte, or the
    // high byte of the DOS time when the entry has a data descriptor).
    bool checkHeader(const unsigned char* header, quint8 checkByte);

private:
    void update(unsigned char c);
    quint32 m_keys[3];
};

quint32 crc32(quint32 crc, const char* data, size_t n);

// DOS date and time of a local time, clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
quint32 dosDateTime(const QDateTime& local);
// The local time of a DOS date and time; invalid when the fields make no date.
QDateTime fromDosDateTime(quint32 dos);

// Where a writer's bytes go: the archive, and the nameless file beside it that holds a large directory
// meanwhile. By default they go straight to the files; tests give a writer a disk that fails.
class Output {
public:
    virtual ~Output() = default;
    // Writes all n bytes of data at offset at of the file open as fd: 0, or the errno of the failure.
    virtual int writeAt(int fd, const char* data, size_t n, quint64 at);
    // Closes the archive's descriptor when the archive is whole: 0, or the errno of the failure.
    virtual int close(int fd);
};

// Writes a new archive. Every call returns false on failure and leaves the reason in error(); after a
// failure the writer refuses every further call.
class Writer {
public:
    // Writes through output; none: straight to the files.
    explicit Writer(std::shared_ptr<Output> output = {});
    ~Writer(); // a writer that was not closed is abandoned: the file stays as it is
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Opens the writer on a file the caller has just created exclusively and still holds open: the
    // writer takes the descriptor over (also when it fails) and closes it in close(). Writing through it
    // keeps the archive the very file that was created, whatever happens to its name meanwhile.
    bool open(int fd);
    // Creates or empties the file at path, then opens the writer on it.
    bool open(const QString& path);
    // Opens an entry: deflate at level 9. size is the content's length as the caller knows it now;
    // it decides Zip64, and writing more than size fails. With a password the entry is encrypted and
    // crc must be the CRC-32 of the whole content; closeEntry fails when the written content differs.
    // Names longer than 65535 bytes are refused; non-ASCII names get the UTF-8 flag.
    // Every entry says it was made on Unix (so that unzip takes UTF-8 names as they are) and records a
    // mode: a regular file with the rwx bits of permissions (bits above 0777 are dropped, a negative value
    // stands for 0644). A name ending in "/" makes a folder entry: stored without data (size must be 0),
    // never encrypted, mode 0755 and the MS-DOS folder attribute.
    bool openEntry(const QString& name, const QDateTime& modified, qint64 size,
        const QByteArray& password = {}, quint32 crc = 0, int permissions = 0644);
    bool write(const char* data, qint64 n);
    bool closeEntry();
    // Writes the central directory with the archive comment and closes the file.
    bool close(const QString& comment);

    // The last failure: System with the errno of a failed write; ZipSourceChanged when the content was at
    // fault, not the archive (more bytes than the announced size, or an encrypted entry whose content no
    // longer matches the CRC given at opening); ZipLimit for what the format cannot hold; ZipLibrary for
    // zlib or a call out of order.
    const Error& error() const;
    // The same in English words, for logs and tests.
    QString errorText() const;

    // How many threads deflate an entry of two megabytes or more, a megabyte at a time: by default one
    // per core this process may run on (at most 12), or KAVELIN_ZIP_THREADS when that is set; with 1
    // every entry is deflated on the calling thread, in one piece. Applies from the next entry on. Any
    // number above 1 makes the same archive, which differs from the one-thread archive only in how the
    // data is deflated (a few bytes more per megabyte).
    void setThreads(int threads);

    // Whether an entry of this size is written with Zip64 sizes: when the size, or the most deflate can
    // make of it in one piece plus an encryption header, does not fit in 32 bits. An entry without them
    // whose blocks could pass 32 bits (their flushes cost a little more) is deflated in one piece whatever
    // the threads, so that its sizes always fit.
    static bool needsZip64(qint64 size);
    // The most bytes an archive of one file of this size can take, as this writer (on any number of
    // threads) or another packs it at level 9: the data deflated at its worst (entries that do not shrink
    // grow a little, and a little more in blocks, each ending in a flush), an encryption header, and all
    // else the archive holds with room for a name of 255 bytes, Zip64 fields, a data descriptor, other
    // extra fields and a comment.
    static quint64 largestArchiveOfOneFile(qint64 size);

private:
    struct Impl;
    std::unique_ptr<Impl> m_d;
};

// One entry as the central directory describes it.
struct EntryInfo {
    QByteArray rawName;
    QString name; // UTF-8 when flag bit 11 is set or the bytes are valid UTF-8, else CP437
    quint16 flags = 0; // general purpose bit flags
    quint16 method = 0; // 0 stored, 8 deflated, anything else is not supported
    quint32 crc = 0;
    quint64 compressedSize = 0;
    quint64 size = 0;
    quint32 dosDateTime = 0;
    quint16 versionMadeBy = 0;
    quint32 externalAttributes = 0;
    // When the content was last changed: the Unix or NTFS time of the extra fields when the entry has one,
    // else its DOS time as local time; invalid when it names no time.
    QDateTime modified;
    // The rwx bits (0777) of an entry made on Unix that records a mode (its upper 16 attribute bits are not
    // all zero, as unzip takes it); -1 otherwise.
    int permissions = -1;

    bool encrypted() const { return flags & 0x0001; }
    bool hasDataDescriptor() const { return flags & 0x0008; }
    // "name/", an entry of an MS-DOS, OS/2 or Windows tool with the directory attribute, or a Unix entry
    // whose mode is a folder's (or that records no mode and has the directory attribute).
    bool isFolder() const;
    // Made on a Unix system with a file type of symbolic link.
    bool isSymLink() const;
    // The byte the encryption header's last byte must match.
    quint8 checkByte() const;
};

// Reads an archive entry by entry. Reading checks the CRC-32 at the end of every entry.
// The whole central directory is read, from its start to the end record, whatever the end record's counts
// say; archives with bytes in front (self-extracting ones), Zip64 end records and comments of up to 65535
// bytes are read. Opening, first(), next() and openEntry() take constant time per entry.
class Reader {
public:
    Reader();
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // False when the file is not a zip archive that can be read (truncated, random bytes, missing), and
    // when an entry's local header or data lies outside the archive's data or runs into the central
    // directory, or two entries overlap (zip bombs): the archive is damaged, nothing is read out of it.
    bool open(const QString& path);
    // Move to the first or next entry; false at the end or on an error of the directory.
    bool first();
    bool next();
    // After first() or next() answered false: true when the directory could not be read on (a damaged
    // archive), false at its real end.
    bool directoryDamaged() const;
    const EntryInfo& entry() const;

    enum class Open {
        Ok,
        NeedsPassword, // encrypted, and the password's check byte does not match (or it is empty)
        Unsupported, // a method other than stored or deflated (AES included)
        Damaged, // the local header or the data cannot be reached
    };
    // Opens the current entry; the password is used only for an encrypted entry.
    Open openEntry(const QByteArray& password = {});
    // Reads up to n bytes of the open entry's content: 0 at its end (after the CRC matched), -1 when the
    // data is damaged (inflate error, truncated data, CRC mismatch).
    qint64 read(char* data, qint64 n);
    void closeEntry();
    void close();

    // The last failure: System with the errno of a failed read; ZipNotArchive for a file that is no zip
    // archive; ZipDamaged for a damaged directory, header or data; ZipUnsupported for a method or an
    // encryption this layer cannot read; ZipPassword for a missing or wrong password; ZipLibrary for zlib or
    // a call out of order.
    const Error& error() const;
    // The same in English words, for logs and tests.
    QString errorText() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_d;
};

} // namespace zip

} // namespace platform
