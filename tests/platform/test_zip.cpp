/*
 * Tests the zip Reader, Writer, Cipher and DOS date helpers against one another and against
 * Info-ZIP's zip and unzip, 7-Zip and Python's zipfile, all run as child processes in fresh
 * folders. Python scripts kept as strings build unusual or damaged archives and print what they
 * hold as JSON; runPython parses that JSON and the tests compare it with what Reader reports.
 * readCurrent and writeArchive show the order of calls: open, then for each entry openEntry, write
 * or read, and closeEntry, and for the writer a final close with the archive comment. FailingDisk
 * is an Output handed to a Writer, so a test can make the writer's file writes fail one at a time
 * and check which call reports it.
 */
#include "TestEnv.h"
#include "platform/Zip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>
#include <cstring>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <malloc.h>
#include <optional>
#include <random>
#include <string>
#include <sys/stat.h>

using testsupport::randomBytes;
using testsupport::sha256;
using testsupport::ToolResult;
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace platform::zip;
using platform::ErrorKind;

namespace {

using testsupport::python;

// The other tools start with a plain fork: writers deflate large entries on threads of their own, and
// QProcess's way of starting a child in the parent's memory throws ThreadSanitizer off its track of them.
ToolResult runTool(const QString& program, const QStringList& args, const QString& dir = {})
{
    // Every tool is started through testsupport::runForked with the program as the first item of
    // its list. The callers pass relative archive names such as a.zip together with dir and rely
    // on the tool running there.
    return testsupport::runForked(QStringList { program } + args, dir);
}

// When the output is not a JSON object (an array, nothing, or an error message), this returns an
// empty object. A test then sees missing keys rather than a crash. Scripts that only write files
// print {} for this reason.
QJsonObject runPython(const char* script, const QStringList& args, const QString& dir)
{
    return QJsonDocument::fromJson(python(QString::fromUtf8(script), args, dir).toUtf8()).object();
}

// Compressible text that still needs real work from deflate.
QByteArray textBytes(qint64 n)
{
    // Appends numbered lines until there are at least n bytes, then cuts to exactly n, so the text
    // can end in the middle of a line. Each line is well under 64 bytes, so the spare room in
    // reserve covers the last line's overshoot. n = 0 gives an empty array.
    QByteArray b;
    b.reserve(n + 64);
    for (int i = 0; b.size() < n; ++i)
        b += "line " + QByteArray::number(i) + " of some sample text, number "
            + QByteArray::number(i * 7919 % 1000) + "\n";
    b.truncate(n);
    return b;
}

quint32 crcOf(const QByteArray& b)
{
    // zlib's crc32 started from 0. This is the CRC handed to openEntry, which needs it before any
    // data is written for encrypted entries.
    return crc32(0, b.constData(), size_t(b.size()));
}

// The result of opening and reading one entry. last starts at -2, a value read() is not expected
// to return, so a result whose entry never opened shows that no read took place.
struct ReadResult {
    Reader::Open open = Reader::Open::Damaged;
    QByteArray data;
    qint64 last = -2; // the last value read() gave
};

// Opens the reader's current entry and reads it to its end.
ReadResult readCurrent(Reader& reader, const QByteArray& password, qint64 chunk = 64 * 1024)
{
    // read() returns the number of bytes it gave, 0 at the end of the entry and a negative value
    // on failure. The loop stops at either, and last keeps the final answer so callers can tell a
    // clean end (0) from damage (-1).
    ReadResult r;
    r.open = reader.openEntry(password);
    if (r.open != Reader::Open::Ok) return r;
    // Left uninitialised: only the first r.last bytes are ever appended, and read fills those.
    QByteArray buf(chunk, Qt::Uninitialized);
    for (;;) {
        r.last = reader.read(buf.data(), chunk);
        if (r.last <= 0) break;
        r.data.append(buf.constData(), r.last);
    }
    // closeEntry runs after a failed read too, so the reader can move on to the next entry.
    reader.closeEntry();
    return r;
}

// A wrong password is refused by its check byte, or (1 in 256) passes it and then fails on the data.
// Tries a few until one is refused by the check byte, so that path is always seen.
void expectWrongPasswordsRefused(Reader& reader)
{
    // Each wrong password passes the check byte with chance 1 in 256, so sixteen tries all passing
    // would have chance 256 to the power of -16. The loop stops at the first refusal.
    bool refusedByCheckByte = false;
    for (int i = 0; i < 16 && !refusedByCheckByte; ++i) {
        const ReadResult r = readCurrent(reader, "wrong" + QByteArray::number(i));
        if (r.open == Reader::Open::NeedsPassword) {
            refusedByCheckByte = true;
        } else {
            // A password that slips past the check byte still opens the entry. For an entry with
            // data the reading must then fail with -1; an empty entry has nothing to decrypt, so
            // only its opening is checked.
            ASSERT_EQ(r.open, Reader::Open::Ok);
            if (reader.entry().size > 0) {
                EXPECT_EQ(r.last, -1) << "a wrong password gave data";
            }
        }
    }
    EXPECT_TRUE(refusedByCheckByte);
    // With no password at all the answer is NeedsPassword, not Damaged.
    EXPECT_EQ(reader.openEntry({}), Reader::Open::NeedsPassword);
}

// One entry for writeArchive. modified goes to openEntry unchanged, so dates outside the DOS range
// exercise the writer's clamping. zeroWrite adds a write of no bytes before the content.
struct Source {
    QString name;
    QByteArray content;
    QDateTime modified;
    qint64 slice = 0; // write in slices of this size (0: one write)
    bool zeroWrite = false;
};

void writeArchive(
    const QString& path, const QList<Source>& sources, const QByteArray& password, const QString& comment)
{
    // Every entry is announced with its exact size and CRC. The ASSERTs here only leave this void
    // helper, so callers check HasFatalFailure afterwards.
    Writer w;
    ASSERT_TRUE(w.open(path)) << w.errorText().toStdString();
    for (const Source& s : sources) {
        SCOPED_TRACE(s.name.toStdString());
        ASSERT_TRUE(w.openEntry(s.name, s.modified, s.content.size(), password, crcOf(s.content)))
            << w.errorText().toStdString();
        if (s.zeroWrite) {
            ASSERT_TRUE(w.write(s.content.constData(), 0));
        }
        // The slice is never zero, so the loop always advances. For empty content the loop does
        // not run at all, and only the closeEntry follows.
        const qint64 slice = s.slice > 0 ? s.slice : std::max<qint64>(s.content.size(), 1);
        for (qint64 at = 0; at < s.content.size(); at += slice)
            ASSERT_TRUE(w.write(s.content.constData() + at, std::min(slice, s.content.size() - at)));
        ASSERT_TRUE(w.closeEntry()) << w.errorText().toStdString();
    }
    ASSERT_TRUE(w.close(comment)) << w.errorText().toStdString();
}

QDateTime localTime(int y, int mo, int d, int h, int mi, int s)
{
    // A QDateTime built from a date and a time is in local time, and the DOS fields count in local
    // time too.
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

} // namespace

// ---------------------------------------------------------------------------------------------------

TEST(ZipCipher, RoundTripWithRandomHeader)
{
    EXPECT_EQ(crc32(0, "123456789", 9), 0xCBF43926u); // the CRC-32 check value

    const QByteArray plain = randomBytes(5000, 1);
    const quint32 crc = crcOf(plain);
    // A non-ASCII password. The test only needs enc and dec to derive the same keys from it.
    Cipher enc("pässword");
    const auto header = enc.makeHeader(crc);
    QByteArray data = plain;
    enc.encrypt(reinterpret_cast<unsigned char*>(data.data()), size_t(data.size()));
    // Encryption happens in place. 5000 random bytes coming out equal to the input would mean no
    // keystream was applied.
    EXPECT_NE(data, plain);

    Cipher dec("pässword");
    // The checker is given the CRC's top byte. With the traditional encryption, the last byte of
    // the decrypted header is compared with it.
    ASSERT_TRUE(dec.checkHeader(header.data(), quint8(crc >> 24)));
    dec.decrypt(reinterpret_cast<unsigned char*>(data.data()), size_t(data.size()));
    EXPECT_EQ(data, plain);

    // Ten random bytes: two headers for the same content differ.
    EXPECT_NE(Cipher("pässword").makeHeader(crc), header);
}

TEST(ZipDates, ClampedToTheDosRange)
{
    struct Case {
        QDateTime local;
        quint32 dos;
    };
    // Worked case in DOS fields: (2021-1980)<<25 = 0x52000000, month 6<<21 = 0x00C00000, day
    // 15<<16 = 0x000F0000, hour 13<<11 = 0x6800, minute 45<<5 = 0x05A0, and 31 seconds halved to
    // 15 = 0x0F. Together they make 0x52CF6DAF.
    const Case cases[] = {
        { localTime(2021, 6, 15, 13, 45, 31), 0x52CF6DAFu }, // seconds halved: :30
        { localTime(1980, 1, 1, 0, 0, 0), 0x00210000u },
        { localTime(1979, 12, 31, 23, 59, 59), 0x00210000u },
        { localTime(1970, 1, 1, 12, 0, 0), 0x00210000u },
        { localTime(2107, 12, 31, 23, 59, 59), 0xFF9FBF7Du },
        { localTime(2200, 6, 1, 12, 0, 0), 0xFF9FBF7Du },
        { QDateTime(), 0x00210000u },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(dosDateTime(c.local), c.dos);
    }
}

TEST(ZipDates, DecodedToLocalTimeOrInvalid)
{
    struct Case {
        quint32 dos;
        QDateTime local; // invalid: the fields make no date
    };
    const Case cases[] = {
        { 0x52CF6DAFu, localTime(2021, 6, 15, 13, 45, 30) }, { 0x00210000u, localTime(1980, 1, 1, 0, 0, 0) },
        { 0xFF9FBF7Du, localTime(2107, 12, 31, 23, 59, 58) }, { 0x00000000u, QDateTime() }, // month and day 0
        { 0xFFFFFFFFu, QDateTime() }, // month 15, hour 31
        { 0x002107A0u, QDateTime() }, // minute 61
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dos);
        EXPECT_EQ(fromDosDateTime(c.dos), c.local);
    }
}

TEST(ZipWriter, Zip64ExactlyWhenSizesMayNotFitIn32Bits)
{
    struct Case {
        qint64 size;
        bool zip64;
    };
    // Zip64 is needed where the compressed size could pass 0xFFFFFFFF (4,294,967,295). Four
    // billion bytes grow by at most about 1.2 million under deflate, which still fits. From
    // 0xFFFFFFFE on, the size itself fits but its worst compressed size may not.
    const Case cases[] = {
        { 0, false },
        { 2 * 1024 * 1024, false },
        { 4000000000LL, false }, // deflate's bound and the header still fit
        { 0xFFFFFFFELL, true }, // the size fits, the compressed size may not
        { 0xFFFFFFFFLL, true },
        { 6LL * 1024 * 1024 * 1024, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(Writer::needsZip64(c.size), c.zip64);
    }
}

// ---------------------------------------------------------------------------------------------------
// Archives from Info-ZIP and 7-Zip with the traditional encryption: the cipher's known answer.

TEST(ZipReader, ReadsEncryptedArchivesOfOtherTools)
{
    const QString dir = testsupport::freshFolder(QStringLiteral("zipenc"));
    // Text that deflates, random bytes that do not, and an empty file, all inside a folder that
    // zip -r also records.
    QMap<QString, QByteArray> files {
        { QStringLiteral("files/text.txt"), textBytes(300000) },
        { QStringLiteral("files/random.bin"), randomBytes(100000, 2) },
        { QStringLiteral("files/empty"), QByteArray() },
    };
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        testsupport::writeFile(dir + QLatin1Char('/') + it.key(), it.value());

    struct Maker {
        QString program;
        QStringList args;
        bool dataDescriptor;
    };
    // zip -P and 7z -mem=ZipCrypto both produce the traditional encryption that Cipher implements.
    // -0 and -mx0 store the data instead of deflating it.
    const Maker makers[] = {
        { QStringLiteral("zip"), { "-q", "-r", "-P", "secret", "a.zip", "files" }, true },
        { QStringLiteral("zip"), { "-q", "-r", "-0", "-P", "secret", "b.zip", "files" }, true },
        { QStringLiteral("7z"), { "a", "-tzip", "-psecret", "-mem=ZipCrypto", "c.zip", "files" }, false },
        { QStringLiteral("7z"), { "a", "-tzip", "-psecret", "-mem=ZipCrypto", "-mx0", "d.zip", "files" },
            false },
    };
    for (const Maker& m : makers) {
        // Each maker's list ends with the archive name and then the folder, so the archive is the
        // second-to-last argument.
        const QString archive = m.args.at(m.args.size() - 2);
        SCOPED_TRACE(archive.toStdString());
        const ToolResult made = runTool(m.program, m.args, dir);
        ASSERT_EQ(made.code, 0) << made.output.constData();

        Reader reader;
        ASSERT_TRUE(reader.open(dir + QLatin1Char('/') + archive));
        int seen = 0;
        QSet<int> methods;
        for (bool more = reader.first(); more; more = reader.next()) {
            const EntryInfo& e = reader.entry();
            // The folder entry files/ carries no data and is not among files, so it is not
            // counted.
            if (e.isFolder()) continue;
            SCOPED_TRACE(e.name.toStdString());
            ASSERT_TRUE(files.contains(e.name));
            EXPECT_TRUE(e.encrypted());
            // Info-ZIP's entries are expected to carry a data descriptor and 7-Zip's none, so both
            // kinds of encrypted entry are read.
            EXPECT_EQ(e.hasDataDescriptor(), m.dataDescriptor);
            methods.insert(e.method);

            const ReadResult r = readCurrent(reader, "secret");
            ASSERT_EQ(r.open, Reader::Open::Ok) << reader.errorText().toStdString();
            EXPECT_EQ(r.last, 0) << reader.errorText().toStdString();
            EXPECT_TRUE(r.data == files.value(e.name));
            expectWrongPasswordsRefused(reader);
            ++seen;
        }
        EXPECT_EQ(seen, files.size());
        // Checks that the method asked for appears on at least one entry: 0 (stored) with -0 or
        // -mx0, otherwise 8 (deflated). The other entries' methods, such as the empty file's, are
        // not checked.
        EXPECT_TRUE(methods.contains(m.args.contains("-0") || m.args.contains("-mx0") ? 0 : 8));
    }
}

// ---------------------------------------------------------------------------------------------------
// Our archives, checked by unzip, 7z and python.

namespace {

// Reads an archive with Python's zipfile. testzip() gives the name of the first entry with a bad
// CRC, or None; each entry reports its DOS date as six numbers, its flag bits, method and SHA-256.
// When a wrong password is given as the third argument, it counts the non-empty entries whose
// reading raises; empty ones are skipped because nothing is decrypted.
const char* const PythonCheck = R"(
import sys, zipfile, hashlib, json
path, pw, wrong = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
out = {}
with zipfile.ZipFile(path) as z:
    if pw:
        z.setpassword(pw)
    out['comment'] = z.comment.decode('utf-8')
    out['testzip'] = z.testzip()
    out['entries'] = [dict(name=i.filename, date=list(i.date_time), flags=i.flag_bits, method=i.compress_type,
                           sha=hashlib.sha256(z.read(i)).hexdigest()) for i in z.infolist()]
refused = 0
if wrong:
    with zipfile.ZipFile(path) as z:
        z.setpassword(wrong)
        for i in z.infolist():
            if i.file_size == 0:
                continue
            try:
                z.read(i)
            except Exception:
                refused += 1
out['refused'] = refused
print(json.dumps(out))
)";

} // namespace

TEST(ZipWriter, ArchivesPassIndependentReaders)
{
    // Written with :31 and read back by Python as :30, because DOS seconds are stored halved.
    const QDateTime usual = localTime(2021, 6, 15, 13, 45, 31);
    // Sizes around one and two mebibytes written in odd slices, random bytes, empty entries,
    // non-ASCII and nested names, and dates on both sides of the DOS range.
    const QList<Source> sources {
        { QStringLiteral("notes.txt"), textBytes(300000), usual },
        { QStringLiteral("empty"), {}, usual },
        { QStringLiteral("zero-write"), {}, usual, 0, true },
        { QStringLiteral("exact-1MiB.txt"), textBytes(1 << 20), usual, 100000 },
        { QStringLiteral("2MiB-plus-1.txt"), textBytes((2 << 20) + 1), usual, 333333 },
        { QStringLiteral("random.bin"), randomBytes(500000, 3), usual, 65536 },
        { QStringLiteral("Übung/naïve.txt"), "Übung macht den Meister\n", usual },
        { QStringLiteral("folder/sub/file.txt"), "in a folder\n", usual },
        { QStringLiteral("old.txt"), "1970\n", localTime(1970, 1, 1, 12, 0, 0) },
        { QStringLiteral("future.txt"), "2200\n", localTime(2200, 6, 1, 12, 0, 0) },
    };
    // The dates Python should report: 1970 clamped up to the first DOS moment, 2200 clamped down
    // to the last with :58, and everything else :30.
    auto expectedDate = [&](const QString& name) {
        if (name == QStringLiteral("old.txt")) return QJsonArray { 1980, 1, 1, 0, 0, 0 };
        if (name == QStringLiteral("future.txt")) return QJsonArray { 2107, 12, 31, 23, 59, 58 };
        return QJsonArray { 2021, 6, 15, 13, 45, 30 };
    };
    const QString comment = QStringLiteral("Created by Kavelin");

    // The same sources are written twice, once without a password and once with one. Each pass
    // gets a fresh folder.
    for (const QByteArray& password : { QByteArray(), QByteArray("s3cret pw") }) {
        SCOPED_TRACE(password.isEmpty() ? "plain" : "with password");
        const QString dir = testsupport::freshFolder(QStringLiteral("zipw"));
        const QString archive = dir + QStringLiteral("/out.zip");
        writeArchive(archive, sources, password, comment);
        // writeArchive stops at its first failed ASSERT; without this check the tools would test a
        // half-written file.
        if (HasFatalFailure()) return;

        QStringList unzipArgs { QStringLiteral("-t") };
        QStringList sevenArgs { QStringLiteral("t") };
        if (!password.isEmpty()) {
            unzipArgs << QStringLiteral("-P") << QString::fromLatin1(password);
            // 7z takes its password attached to -p, while unzip takes -P and the password as
            // separate arguments.
            sevenArgs << QStringLiteral("-p") + QString::fromLatin1(password);
        }
        const ToolResult unzip = runTool(QStringLiteral("unzip"), unzipArgs << archive, dir);
        EXPECT_EQ(unzip.code, 0) << unzip.output.constData();
        EXPECT_TRUE(unzip.output.contains("No errors detected")) << unzip.output.constData();
        const ToolResult seven = runTool(QStringLiteral("7z"), sevenArgs << archive, dir);
        EXPECT_EQ(seven.code, 0) << seven.output.constData();
        EXPECT_TRUE(seven.output.contains("Everything is Ok")) << seven.output.constData();
        // Compared in lower case so Warning and ERROR are caught as well.
        EXPECT_FALSE(seven.output.toLower().contains("warning")) << seven.output.constData();
        EXPECT_FALSE(seven.output.toLower().contains("error")) << seven.output.constData();

        // An empty third argument makes the script skip its wrong-password pass, which is what
        // happens in the plain run.
        const QJsonObject py = runPython(PythonCheck,
            { archive, QString::fromLatin1(password),
                password.isEmpty() ? QString() : QStringLiteral("not it") },
            dir);
        EXPECT_EQ(py.value("comment").toString(), comment);
        EXPECT_TRUE(py.value("testzip").isNull()) << py.value("testzip").toString().toStdString();
        const QJsonArray entries = py.value("entries").toArray();
        // The writer keeps the order of the sources, so entries are compared by index.
        ASSERT_EQ(entries.size(), sources.size());
        int nonEmpty = 0;
        for (int i = 0; i < sources.size(); ++i) {
            const Source& s = sources.at(i);
            SCOPED_TRACE(s.name.toStdString());
            const QJsonObject e = entries.at(i).toObject();
            EXPECT_EQ(e.value("name").toString(), s.name);
            EXPECT_EQ(e.value("sha").toString(), sha256(s.content));
            EXPECT_EQ(e.value("date").toArray(), expectedDate(s.name));
            // Every entry is deflated, even the empty ones.
            EXPECT_EQ(e.value("method").toInt(), 8);
            const int flags = e.value("flags").toInt();
            // Flag bit 0 marks an encrypted entry. It is set exactly when a password was given.
            EXPECT_EQ((flags & 0x0001) != 0, !password.isEmpty());
            const bool ascii
                = std::all_of(s.name.begin(), s.name.end(), [](QChar c) { return c.unicode() < 0x80; });
            // Flag bit 11 (0x0800) marks a UTF-8 name. It is expected only on names with a
            // character of 0x80 or above, so ASCII names stay unflagged.
            EXPECT_EQ((flags & 0x0800) != 0, !ascii);
            if (!s.content.isEmpty()) ++nonEmpty;
        }

        // Our own reader too, in small and odd reads.
        Reader reader;
        ASSERT_TRUE(reader.open(archive));
        int i = 0;
        for (bool more = reader.first(); more; more = reader.next(), ++i) {
            ASSERT_LT(i, sources.size());
            SCOPED_TRACE(sources.at(i).name.toStdString());
            EXPECT_EQ(reader.entry().name, sources.at(i).name);
            // 4099 bytes is neither a power of two nor a divisor of any entry's size, so reads end
            // at awkward places.
            const ReadResult r = readCurrent(reader, password, 4099);
            ASSERT_EQ(r.open, Reader::Open::Ok) << reader.errorText().toStdString();
            EXPECT_EQ(r.last, 0) << reader.errorText().toStdString();
            EXPECT_TRUE(r.data == sources.at(i).content);
            if (!password.isEmpty()) expectWrongPasswordsRefused(reader);
        }
        EXPECT_EQ(i, sources.size());

        if (!password.isEmpty()) {
            // Python's wrong-password pass skips empty entries, so every non-empty one must be
            // refused.
            EXPECT_EQ(py.value("refused").toInt(), nonEmpty);
            const ToolResult badUnzip
                = runTool(QStringLiteral("unzip"), { "-t", "-P", "not it", archive }, dir);
            EXPECT_NE(badUnzip.code, 0) << badUnzip.output.constData();
            const ToolResult badSeven = runTool(QStringLiteral("7z"), { "t", "-pnot it", archive }, dir);
            EXPECT_NE(badSeven.code, 0) << badSeven.output.constData();
        }
    }
}

TEST(ZipWriter, Refusals)
{
    struct Case {
        const char* what;
        std::function<bool(Writer&)> steps; // false at the refused step
        const char* reason;
        platform::ErrorKind kind; // ZipSourceChanged: the content is at fault, not the archive
    };
    const QDateTime now = QDateTime::currentDateTime();
    // Ten bytes announced and eleven written in one call: the content grew. These count as
    // ZipSourceChanged because the source is at fault, not the archive.
    const Case cases[] = {
        { "more bytes than announced in one write",
            [&](Writer& w) { return w.openEntry("a", now, 10) && w.write("0123456789A", 11); }, "grew",
            platform::ErrorKind::ZipSourceChanged },
        { "more bytes than announced over two writes",
            [&](Writer& w) {
                // Six bytes and then five: the first write fits within the ten, so the refusal
                // comes at the second, where the total passes 10.
                return w.openEntry("a", now, 10) && w.write("012345", 6) && w.write("6789A", 5);
            },
            "grew", platform::ErrorKind::ZipSourceChanged },
        { "encrypted content that differs from its CRC",
            [&](Writer& w) {
                // The CRC is given at opening, as the encryption header is derived from it (see
                // Cipher::makeHeader). Content abd against the CRC of abc is reported as changed.
                return w.openEntry("a", now, 3, "pw", crcOf("abc")) && w.write("abd", 3) && w.closeEntry();
            },
            "changed", platform::ErrorKind::ZipSourceChanged },
        { "a folder entry with data", [&](Writer& w) { return w.openEntry("folder/", now, 1); }, "folder",
            platform::ErrorKind::ZipLibrary },
        { "a name of 65536 bytes",
            [&](Writer& w) { return w.openEntry(QString(65536, QLatin1Char('n')), now, 0); }, "65535",
            platform::ErrorKind::ZipLimit },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString dir = testsupport::freshFolder(QStringLiteral("zipref"));
        Writer w;
        ASSERT_TRUE(w.open(dir + QStringLiteral("/out.zip")));
        EXPECT_FALSE(c.steps(w));
        EXPECT_TRUE(w.errorText().contains(QLatin1String(c.reason))) << w.errorText().toStdString();
        EXPECT_EQ(w.error().kind, c.kind);
        // errorText() is error().detail, so both may be shown to the user interchangeably.
        EXPECT_EQ(w.errorText(), w.error().detail);
    }

    // A file that cannot be made is the system's failure, with its errno.
    Writer w;
    EXPECT_FALSE(
        w.open(testsupport::freshFolder(QStringLiteral("zipref")) + QStringLiteral("/missing/out.zip")));
    EXPECT_EQ(w.error().kind, platform::ErrorKind::System);
    EXPECT_EQ(w.error().errnum, ENOENT);
}

TEST(ZipWriter, LongestNameIsAccepted)
{
    const QString dir = testsupport::freshFolder(QStringLiteral("ziplong"));
    // The largest name the 16-bit length field holds. Python confirms it arrives whole.
    const QString name(65535, QLatin1Char('n'));
    writeArchive(dir + QStringLiteral("/out.zip"), { { name, "x", QDateTime::currentDateTime() } }, {}, {});
    const QJsonObject py
        = runPython(PythonCheck, { dir + QStringLiteral("/out.zip"), QString(), QString() }, dir);
    ASSERT_EQ(py.value("entries").toArray().size(), 1);
    EXPECT_EQ(py.value("entries").toArray().at(0).toObject().value("name").toString(), name);
}

TEST(ZipWriter, WritesIntoTheFileItWasGivenWhateverBecomesOfItsName)
{
    const QString dir = testsupport::freshFolder(QStringLiteral("zipfd"));
    const QString made = dir + QStringLiteral("/out.zip");
    const QString moved = dir + QStringLiteral("/moved.zip");
    // O_EXCL creates a new file, so the descriptor is bound to this file, not to whatever later
    // holds the name.
    const int fd = ::open(QFile::encodeName(made).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Between the creation and the writing, another program moves the file away and puts its own in its
    // place.
    ASSERT_EQ(::rename(QFile::encodeName(made).constData(), QFile::encodeName(moved).constData()), 0);
    testsupport::writeFile(made, "someone else's");

    Writer w;
    // open(fd) writes through the descriptor, so the archive lands in moved.zip and the file now
    // called out.zip is left alone.
    ASSERT_TRUE(w.open(fd)) << w.errorText().toStdString();
    ASSERT_TRUE(w.openEntry("a.txt", QDateTime::currentDateTime(), 5));
    ASSERT_TRUE(w.write("hello", 5));
    ASSERT_TRUE(w.close({})) << w.errorText().toStdString();

    EXPECT_EQ(testsupport::readFile(made), QByteArray("someone else's"));
    // unzip -p prints the entry's content to standard output, where ToolResult collects it.
    const ToolResult r = runTool(QStringLiteral("unzip"), { "-p", moved, "a.txt" }, dir);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output, QByteArray("hello"));
}

TEST(ZipWriter, AbandonedWriterWritesNoDirectory)
{
    const QString dir = testsupport::freshFolder(QStringLiteral("zipab"));
    const QString archive = dir + QStringLiteral("/out.zip");
    {
        // The writer goes out of scope without close(). The entry's data is on disk, but neither
        // Reader nor unzip may take the file for a complete archive.
        Writer w;
        ASSERT_TRUE(w.open(archive));
        ASSERT_TRUE(w.openEntry("a.txt", QDateTime::currentDateTime(), 5));
        ASSERT_TRUE(w.write("hello", 5));
    }
    Reader reader;
    EXPECT_FALSE(reader.open(archive)) << "an unfinished archive looks complete";
    EXPECT_NE(runTool(QStringLiteral("unzip"), { "-t", archive }, dir).code, 0);
}

namespace {

// unzip -t, 7z t, and what unzip, 7z and python unpack, byte for byte.
void expectOtherToolsReadExactly(
    const QString& archive, const QByteArray& password, const QMap<QString, QByteArray>& files)
{
    // Both tools run in the archive's folder and extract into fresh folders of their own, so the
    // comparison sees only what was unpacked this time.
    const QString dir = QFileInfo(archive).absolutePath();
    QStringList unzipPassword, sevenPassword;
    if (!password.isEmpty()) {
        unzipPassword << QStringLiteral("-P") << QString::fromLatin1(password);
        sevenPassword << QStringLiteral("-p") + QString::fromLatin1(password);
    }
    const ToolResult unzipTest
        = runTool(QStringLiteral("unzip"), QStringList { "-tq" } << unzipPassword << archive, dir);
    EXPECT_EQ(unzipTest.code, 0) << unzipTest.output.constData();
    const ToolResult sevenTest
        = runTool(QStringLiteral("7z"), QStringList { "t" } << sevenPassword << archive, dir);
    EXPECT_EQ(sevenTest.code, 0) << sevenTest.output.constData();
    EXPECT_TRUE(sevenTest.output.contains("Everything is Ok")) << sevenTest.output.constData();
    EXPECT_FALSE(sevenTest.output.toLower().contains("warning")) << sevenTest.output.constData();

    const QString byUnzip = testsupport::freshFolder(QStringLiteral("byunzip"));
    const QString bySeven = testsupport::freshFolder(QStringLiteral("by7z"));
    EXPECT_EQ(runTool(QStringLiteral("unzip"),
                  QStringList { "-q" } << unzipPassword << archive << "-d" << byUnzip, dir)
                  .code,
        0);
    // 7z wants its output folder attached to -o; -y answers its questions, so it never waits for
    // input.
    EXPECT_EQ(runTool(QStringLiteral("7z"),
                  QStringList { "x", "-y", "-o" + bySeven } << sevenPassword << archive, dir)
                  .code,
        0);
    const QJsonObject py = runPython(PythonCheck, { archive, QString::fromLatin1(password), QString() }, dir);
    EXPECT_TRUE(py.value("testzip").isNull()) << py.value("testzip").toString().toStdString();
    QMap<QString, QString> pythonSha;
    for (const QJsonValue& e : py.value("entries").toArray())
        pythonSha.insert(e.toObject().value("name").toString(), e.toObject().value("sha").toString());
    // The callers' archives hold no folder entries, so Python lists exactly the entries in files.
    EXPECT_EQ(pythonSha.size(), files.size());
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        EXPECT_TRUE(testsupport::readFile(byUnzip + QLatin1Char('/') + it.key()) == it.value()) << "unzip";
        EXPECT_TRUE(testsupport::readFile(bySeven + QLatin1Char('/') + it.key()) == it.value()) << "7z";
        EXPECT_EQ(pythonSha.value(it.key()), sha256(it.value())) << "python";
    }
}

// MiB is also the block size the bound functions below assume for deflating in blocks.
constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 GiB = 1024 * MiB;

// The most deflate at level 9 and memory level 8 makes of n bytes, worked out from the format rather than
// taken from zlib: a block ends after at most 16,383 symbols, so after at least 16,383 bytes, and costs at
// most its bytes and 5 (a stored block: 3 bits, the rest of a byte, its length twice), the last one or an
// empty one at the end included; a sync flush adds an empty stored block, 5 bytes more.
quint64 deflatedAtWorst(quint64 n, bool flushed)
{
    // Worked values: n = 0 gives 5, one empty final block. n = 16383 gives 16383 + 5 * 2 = 16393.
    // n = MiB with a flush gives 1048576 + 5 * 65 + 5 = 1048906.
    return n + 5 * (n / 16383 + 1) + (flushed ? 5 : 0);
}

// The same for an entry as the writer deflates it: in one piece, or in blocks of a megabyte, each ending
// in a sync flush but the last, which ends the stream.
quint64 entryAtWorst(quint64 size, bool inBlocks)
{
    if (!inBlocks) return deflatedAtWorst(size, false);
    // Using size - 1 means an exact multiple of MiB ends in a full last block, not an empty one. 2
    // MiB gives one flushed block plus a final block of MiB: 1048906 + 1048901 = 2097807. 2 MiB +
    // 1 gives two flushed blocks plus one byte: 2 * 1048906 + 6 = 2097818. Callers only ask for
    // blocks from 2 MiB on.
    const quint64 flushedBlocks = (size - 1) / MiB;
    return flushedBlocks * deflatedAtWorst(MiB, true) + deflatedAtWorst(size - flushedBlocks * MiB, false);
}

// All else an archive of one file can hold at its largest: an encryption header, a name of 255 bytes in
// the local header and in the central record, each with its Zip64 field, the Zip64 end records, the end
// record and a comment of 255 bytes.
constexpr quint64 RecordsOfOneFile = 12 + (30 + 255 + 20) + (46 + 255 + 28) + (56 + 20) + (22 + 255);

} // namespace

TEST(ZipWriter, LargestArchiveOfOneFileBoundsTheWorstDeflateUpTo64GiB)
{
    // The sizes around the blocks' edges, where the blocks' flushes start (2 MiB), and far beyond: the
    // flushes cost a few bytes a megabyte more than one deflate's bound allows, so the gap grows with the
    // size. The bound holds every way the writer may deflate, and stays within a hundred-thousandth of the
    // worst.
    const qint64 sizes[] = { 0, 1, 16383, 16384, MiB - 1, MiB, MiB + 1, 2 * MiB - 1, 2 * MiB, 2 * MiB + 1,
        3 * MiB - 1, 3 * MiB, 3 * MiB + 1, 100 * MiB + 1, GiB, 4 * GiB - 1, 4 * GiB, 4 * GiB + 1,
        64 * GiB - 1, 64 * GiB, 64 * GiB + 1 };
    // At each size the bound must cover the worst deflate plus all the records. Its slack may not
    // pass the records, 1 KiB and one hundred-thousandth of the size, which at 64 GiB is 687194
    // bytes.
    for (const qint64 size : sizes) {
        SCOPED_TRACE(size);
        const quint64 bound = Writer::largestArchiveOfOneFile(size);
        quint64 worst = entryAtWorst(quint64(size), false);
        // Deflating in blocks only starts at 2 MiB, so smaller sizes are checked against one piece
        // alone.
        if (size >= 2 * MiB) worst = std::max(worst, entryAtWorst(quint64(size), true));
        EXPECT_GE(bound, worst + RecordsOfOneFile);
        EXPECT_LE(bound - std::min(bound, worst), RecordsOfOneFile + 1024 + quint64(size) / 100000);
    }
}

TEST(ZipWriter, LargestArchiveOfOneFileHoldsWhatTheWriterMakes)
{
    // Random content never shrinks, so deflate's growth shows in full; the name and the comment are the
    // longest the bound leaves room for. The archive stays within the bound, and the bound is no looser
    // than the room it leaves for other writers and a few bytes a megabyte; the data stays within the worst
    // that the bound is checked against above.
    const QString name = QString(251, QLatin1Char('n')) + QStringLiteral(".bin");
    const QString comment(255, QLatin1Char('c'));
    const struct {
        qint64 size;
        int threads;
        QByteArray password;
    } cases[] = {
        { 0, 1, {} },
        { 1, 1, "pw" },
        { 100000, 1, "pw" },
        { 2 * MiB - 1, 8, {} }, // in one piece whatever the threads
        { 2 * MiB, 8, "pw" }, // in blocks, each with a flush of its own
        { 2 * MiB + 1, 4, "pw" },
        { 3 * MiB, 1, {} },
        { 5 * MiB + 1, 8, {} },
        // From 58 MiB on, this archive's blocks no longer fit one deflate's bound and its records.
        { 64 * MiB, 8, "pw" },
    };
    const QString dir = testsupport::freshFolder(QStringLiteral("ziplargest"));
    const QString archive = dir + QStringLiteral("/one.zip");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes on " << c.threads << " threads");
        const QByteArray content = randomBytes(c.size, 51);
        Writer w;
        // The number of threads the writer may deflate on. Per the cases, one piece is used below
        // 2 MiB whatever this says.
        w.setThreads(c.threads);
        ASSERT_TRUE(w.open(archive));
        ASSERT_TRUE(w.openEntry(name, QDateTime::currentDateTime(), c.size, c.password, crcOf(content)));
        ASSERT_TRUE(w.write(content.constData(), content.size()));
        ASSERT_TRUE(w.close(comment)) << w.errorText().toStdString();
        const quint64 made = quint64(QFileInfo(archive).size());
        const quint64 bound = Writer::largestArchiveOfOneFile(c.size);
        EXPECT_LE(made, bound);
        // The bound may be at most 1 KiB plus one byte per 64 KiB above what was made: at 64 MiB,
        // that is 2048 bytes.
        EXPECT_LE(bound - std::min(made, bound), quint64(1024 + c.size / 65536));

        Reader reader;
        ASSERT_TRUE(reader.open(archive) && reader.first());
        // compressedSize includes the 12-byte encryption header, which is taken off to compare the
        // deflated data alone.
        const quint64 data = reader.entry().compressedSize - (c.password.isEmpty() ? 0 : 12);
        // The test expects blocks only when more than one thread is allowed and the entry is at
        // least 2 MiB; otherwise the one-piece worst case applies.
        EXPECT_LE(data, entryAtWorst(quint64(c.size), c.threads > 1 && c.size >= 2 * MiB));
    }
}

TEST(ZipWriter, MoreThan65535EntriesGetZip64EndRecords)
{
    const QString dir = testsupport::freshFolder(QStringLiteral("zipmany"));
    const QString archive = dir + QStringLiteral("/many.zip");
    // More entries than the 16-bit count of the classic end record can hold.
    constexpr int Count = 70000;
    // The six-digit number keeps names sorted and of equal length; entry 5 is "a folder with a
    // longer name/entry 000005.txt".
    const auto nameOf = [](int i) {
        return QStringLiteral("a folder with a longer name/entry %1.txt").arg(i, 6, 10, QLatin1Char('0'));
    };
    {
        // Written as the pack step writes: into a file without a name until it is whole.
        const int fd = ::open(QFile::encodeName(dir).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        // kept belongs to the test, whatever the writer does with fd, so linkat through
        // /proc/self/fd can still give the finished file a name.
        const int kept = ::dup(fd);
        Writer w;
        ASSERT_TRUE(w.open(fd)) << w.errorText().toStdString();
        // The directory's records (some 6 MB here) are not held in memory.
        // Large blocks come from mmap, which the heap's in-use count leaves out.
        const auto inUse = [] {
            const struct mallinfo2 m = mallinfo2();
            return m.uordblks + m.hblkhd;
        };
        const size_t heapBefore = inUse();
        size_t heapMost = heapBefore;
        for (int i = 0; i < Count; ++i) {
            const QByteArray content = QByteArray::number(i);
            ASSERT_TRUE(w.openEntry(nameOf(i), localTime(2022, 3, 4, 5, 6, 8), content.size()));
            ASSERT_TRUE(w.write(content.constData(), content.size()));
            ASSERT_TRUE(w.closeEntry()) << w.errorText().toStdString();
            // Sampled every thousand entries. The peak, minus the heap before, must stay under 3
            // MiB while the directory grows past 6 MB.
            if (i % 1000 == 999) heapMost = std::max(heapMost, inUse());
        }
        EXPECT_LT(heapMost - heapBefore, size_t(3 * MiB));
        ASSERT_TRUE(w.close(QStringLiteral("many"))) << w.errorText().toStdString();
        // For an O_TMPFILE file, linking its /proc/self/fd entry with AT_SYMLINK_FOLLOW is how the
        // file gets a name.
        const QByteArray proc = "/proc/self/fd/" + QByteArray::number(kept);
        ASSERT_EQ(::linkat(AT_FDCWD, proc.constData(), AT_FDCWD, QFile::encodeName(archive).constData(),
                      AT_SYMLINK_FOLLOW),
            0)
            << std::strerror(errno);
        ::close(kept);
    }
    // Only the linked archive has a name in the folder, so nothing else the writer used there is
    // left behind.
    EXPECT_EQ(testsupport::entries(dir), QStringList { QStringLiteral("many.zip") });

    // The end record says "see the Zip64 end record" where the count does not fit; that record has it all.
    const QByteArray bytes = testsupport::readFile(archive);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    // The end record is the last 22 bytes plus the 4-byte comment many.
    const qsizetype end = bytes.size() - 22 - 4;
    ASSERT_EQ(qFromLittleEndian<quint32>(p + end), 0x06054b50u);
    // 0xFFFF in both counts sends readers to the Zip64 end record.
    EXPECT_EQ(qFromLittleEndian<quint16>(p + end + 8), 0xFFFF);
    EXPECT_EQ(qFromLittleEndian<quint16>(p + end + 10), 0xFFFF);
    // The directory's size and offset still fit in 32 bits here, so the classic record keeps their
    // real values.
    const quint32 size = qFromLittleEndian<quint32>(p + end + 12);
    const quint32 offset = qFromLittleEndian<quint32>(p + end + 16);
    // The 20-byte Zip64 locator sits directly before the end record, and its eighth byte starts
    // the Zip64 end record's offset.
    const qsizetype locator = end - 20;
    ASSERT_EQ(qFromLittleEndian<quint32>(p + locator), 0x07064b50u);
    const quint64 record = qFromLittleEndian<quint64>(p + locator + 8);
    // The Zip64 end record follows the directory directly, so it starts at the directory's offset
    // plus its size.
    EXPECT_EQ(record, quint64(offset) + size);
    ASSERT_EQ(qFromLittleEndian<quint32>(p + record), 0x06064b50u);
    // Entries on this disk, total entries, the directory's size and its offset, each in 64 bits.
    EXPECT_EQ(qFromLittleEndian<quint64>(p + record + 24), quint64(Count));
    EXPECT_EQ(qFromLittleEndian<quint64>(p + record + 32), quint64(Count));
    EXPECT_EQ(qFromLittleEndian<quint64>(p + record + 40), quint64(size));
    EXPECT_EQ(qFromLittleEndian<quint64>(p + record + 48), quint64(offset));

    const ToolResult unzip = runTool(QStringLiteral("unzip"), { "-tq", archive }, dir);
    EXPECT_EQ(unzip.code, 0) << unzip.output.right(2000).constData();
    const ToolResult seven = runTool(QStringLiteral("7z"), { "t", archive }, dir);
    EXPECT_EQ(seven.code, 0) << seven.output.right(2000).constData();
    EXPECT_TRUE(seven.output.contains("Files: 70000")) << seven.output.right(2000).constData();
    EXPECT_FALSE(seven.output.toLower().contains("error")) << seven.output.right(2000).constData();
    EXPECT_FALSE(seven.output.toLower().contains("warning")) << seven.output.right(2000).constData();
    const QString py = python(QStringLiteral(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    names = z.namelist()
    print(len(names), z.testzip(), names[-1], z.read(names[-1]).decode(), z.comment.decode())
)"),
        { archive }, dir);
    // Python prints the count, None from testzip(), the last name, that entry's content (its own
    // number) and the archive comment.
    EXPECT_EQ(
        py.trimmed(), QStringLiteral("%1 None %2 %3 many").arg(Count).arg(nameOf(Count - 1)).arg(Count - 1));

    Reader reader;
    ASSERT_TRUE(reader.open(archive)) << reader.errorText().toStdString();
    int seen = 0;
    for (bool more = reader.first(); more; more = reader.next())
        ++seen;
    EXPECT_EQ(seen, Count);
    EXPECT_FALSE(reader.directoryDamaged());
}

TEST(ZipWriter, EndRecordsAroundTheLargestCountTheyHold)
{
    // The end record counts entries in 16 bits, where 0xFFFF says "see the Zip64 end record": from 65,535
    // entries on the count stands only there, so that no reader can take the mark for a count or look for
    // a record that is not there.
    const QString dir = testsupport::freshFolder(QStringLiteral("zipcounts"));
    const struct {
        int count;
        bool zip64;
    } cases[] = { { 65534, false }, { 65535, true }, { 65536, true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        const QString archive = dir + QStringLiteral("/%1.zip").arg(c.count);
        {
            Writer w;
            ASSERT_TRUE(w.open(archive));
            const QDateTime time = localTime(2022, 3, 4, 5, 6, 8);
            for (int i = 0; i < c.count; ++i)
                ASSERT_TRUE(w.openEntry(QString::number(i), time, 0) && w.closeEntry()) << i;
            ASSERT_TRUE(w.close({})) << w.errorText().toStdString();
        }

        const QByteArray bytes = testsupport::readFile(archive);
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
        // With no comment, the end record is the last 22 bytes.
        const qsizetype end = bytes.size() - 22;
        ASSERT_EQ(qFromLittleEndian<quint32>(p + end), 0x06054b50u);
        const quint16 endCount = c.zip64 ? 0xFFFF : quint16(c.count);
        EXPECT_EQ(qFromLittleEndian<quint16>(p + end + 8), endCount);
        EXPECT_EQ(qFromLittleEndian<quint16>(p + end + 10), endCount);
        const qsizetype locator = end - 20;
        // The locator is there exactly when Zip64 is used. Without it, those four bytes belong to
        // the last central record.
        EXPECT_EQ(qFromLittleEndian<quint32>(p + locator) == 0x07064b50u, c.zip64);
        if (c.zip64) {
            const quint64 record = qFromLittleEndian<quint64>(p + locator + 8);
            // With no extensible data, the Zip64 end record is exactly 56 bytes, so it begins 56
            // bytes before the locator.
            ASSERT_EQ(record, quint64(locator - 56));
            ASSERT_EQ(qFromLittleEndian<quint32>(p + record), 0x06064b50u);
            EXPECT_EQ(qFromLittleEndian<quint64>(p + record + 24), quint64(c.count));
            EXPECT_EQ(qFromLittleEndian<quint64>(p + record + 32), quint64(c.count));
        }

        // Every reader finds them all.
        const QString py = python(QStringLiteral("import sys, zipfile\n"
                                                 "with zipfile.ZipFile(sys.argv[1]) as z:\n"
                                                 "    print(len(z.infolist()), z.infolist()[-1].filename)\n"),
            { archive }, dir);
        // Names are 0 to count - 1, so the last one is count - 1.
        EXPECT_EQ(py.trimmed(), QStringLiteral("%1 %2").arg(c.count).arg(c.count - 1));
        const ToolResult unzip = runTool(QStringLiteral("unzip"), { "-l", archive }, dir);
        EXPECT_EQ(unzip.code, 0) << unzip.output.right(2000).constData();
        // unzip -l ends its listing with a total line that gives the count of files.
        EXPECT_TRUE(unzip.output.trimmed().endsWith(" " + QByteArray::number(c.count) + " files"))
            << unzip.output.right(200).constData();
        const ToolResult seven = runTool(QStringLiteral("7z"), { "l", archive }, dir);
        EXPECT_EQ(seven.code, 0) << seven.output.right(2000).constData();
        EXPECT_TRUE(seven.output.contains(" " + QByteArray::number(c.count) + " files\n"))
            << seven.output.right(400).constData();
        EXPECT_FALSE(seven.output.toLower().contains("warning")) << seven.output.right(2000).constData();
        Reader reader;
        ASSERT_TRUE(reader.open(archive)) << reader.errorText().toStdString();
        int seen = 0;
        for (bool more = reader.first(); more; more = reader.next())
            ++seen;
        EXPECT_EQ(seen, c.count);
    }
}

namespace {

// A disk that fails (KeePassXC's FailDevice is the model): it takes `left` more bytes, then every write
// fails with error, or with once only the write that reached the limit (a writer that went on past it
// would then seem to succeed); with atClose every write goes through and the archive's close fails. It
// notes the writes it is asked for and whether it has failed one.
class FailingDisk final : public Output {
public:
    // left is the number of bytes the disk still takes. The default is the largest qint64, which
    // never runs out.
    qint64 left = std::numeric_limits<qint64>::max();
    int error = ENOSPC;
    bool once = false;
    bool atClose = false;
    bool failed = false;
    // Every write requested, with its descriptor and full length, whether or not it succeeded.
    struct Write {
        int fd;
        qint64 size;
    };
    std::vector<Write> writes;

    int writeAt(int fd, const char* data, size_t n, quint64 at) override
    {
        // Recorded before anything else, so the clean run's list has every write the writer
        // attempts.
        writes.push_back({ fd, qint64(n) });
        // With once set, writes after the failure go through, so a writer that kept writing would
        // seem to succeed.
        if (failed && once) return Output::writeAt(fd, data, n, at);
        // Example: with left = 130, a write of 100 takes all of it and returns 0. A following
        // write of 60 takes 30, sets failed and returns error. Without once, later writes take 0
        // bytes and fail as well.
        const qint64 take = std::min(left, qint64(n));
        if (const int e = Output::writeAt(fd, data, size_t(take), at)) return e;
        left -= take;
        if (take == qint64(n)) return 0;
        failed = true;
        return error;
    }
    // The real close happens first. With atClose set, the error is still reported, so a fully
    // written archive is refused only at its close.
    int close(int fd) override
    {
        const int closed = Output::close(fd);
        if (!atClose) return closed;
        failed = true;
        return error;
    }
};

// One call of a writer; the calls of an archive in order.
using Call = std::function<bool(Writer&)>;

// A negative announced uses the content's size. A different size lets a test announce more than is
// written, as the Zip64 entry does.
Call entry(
    const QString& name, const QByteArray& content, const QByteArray& password = {}, qint64 announced = -1)
{
    return [=](Writer& w) {
        return w.openEntry(name, QDateTime::currentDateTime(), announced < 0 ? content.size() : announced,
            password, crcOf(content));
    };
}
// The writes of an entry's content, slice by slice, and its close.
QList<Call> content(const QByteArray& content, qint64 slice = 64 * 1024)
{
    QList<Call> calls;
    for (qint64 at = 0; at < content.size(); at += slice)
        calls.append([=](Writer& w) {
            return w.write(content.constData() + at, std::min(slice, content.size() - at));
        });
    calls.append([](Writer& w) { return w.closeEntry(); });
    return calls;
}

} // namespace

TEST(ZipWriter, EveryWriteThatFailsFailsTheCallThatMadeIt)
{
    // Each write the writer makes fails in turn, in its middle, and then the archive's close: the call
    // under way when the disk failed answers false with the disk's errno, and so does every call after it.
    // Then the disk never took a whole archive for a good one.
    const QByteArray text = textBytes(5000);
    const QByteArray noise = randomBytes(300, 41);
    const QByteArray large = randomBytes(2 * MiB + 4000, 42);
    // A folder with no data: content({}) adds only its closeEntry.
    QList<Call> mixed { entry("folder/", {}) };
    mixed << content({});
    mixed << entry("folder/text.txt", text) << content(text, 1000);
    mixed << entry("noise.bin", large.left(700 * 1024)) << content(large.left(700 * 1024));
    mixed << entry("secret.bin", noise, "pw") << content(noise);
    // Announced as larger than 4 GiB: Zip64, whose local header the writer mends itself.
    mixed << entry("zip64.bin", noise, {}, 5 * 1024 * MiB) << content(noise);
    // 2 MiB plus 4000 bytes in MiB slices on two threads, so the entry is deflated in blocks.
    QList<Call> blocks { entry("blocks.bin", large) };
    blocks << content(large, MiB);
    // Enough entries for the directory to go to a file of its own beside the archive.
    QList<Call> many;
    // 12000 entries with long names make the directory large enough that the writer also writes to
    // a second file beside the archive.
    for (int i = 0; i < 12000; ++i) {
        many << entry(QStringLiteral("a name long enough to fill the directory soon %1.txt").arg(i), "x")
             << content("x");
    }
    const struct {
        const char* what;
        QList<Call> calls;
        int threads;
        bool onlyBesideTheArchive; // fail only the writes that do not go to the archive, and the last two
    } archives[] = {
        { "entries of every kind", mixed, 1, false },
        { "an entry deflated in blocks on threads", blocks, 2, false },
        { "a directory too large to keep in memory", many, 1, true },
    };
    // The errno rotates with the write index: write 0 gets ENOSPC, write 1 EIO, write 2 EFBIG,
    // write 3 ENOSPC again.
    const int errors[] = { ENOSPC, EIO, EFBIG };
    for (const auto& a : archives) {
        SCOPED_TRACE(a.what);
        const QString dir = testsupport::freshFolder(QStringLiteral("zipfail"));
        // Runs the calls and close on a disk; the fd of the archive.
        const auto run = [&](const std::shared_ptr<FailingDisk>& disk) {
            Writer w(disk);
            w.setThreads(a.threads);
            const QString path = dir + QStringLiteral("/out.zip");
            QFile::remove(path);
            const int fd
                = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            EXPECT_TRUE(w.open(fd));
            QList<Call> calls = a.calls;
            // The archive's close is the last call, so failures at the close are covered as well.
            calls.append([](Writer& w) { return w.close(QStringLiteral("comment")); });
            int failedAt = -1;
            for (qsizetype i = 0; i < calls.size(); ++i) {
                // A call made after the disk has already failed must fail. A call made before must
                // fail exactly when its own writes made the disk fail.
                const bool before = disk->failed;
                const bool ok = calls.at(i)(w);
                if (failedAt < 0 && !ok) failedAt = int(i);
                if (before) {
                    EXPECT_FALSE(ok) << "call " << i << " after the failure";
                } else {
                    EXPECT_EQ(ok, !disk->failed) << "call " << i << ": " << w.errorText().toStdString();
                }
            }
            if (disk->failed) {
                EXPECT_GE(failedAt, 0);
                // The error the writer reports is the system's, with the disk's errno, not a zip
                // error.
                EXPECT_EQ(w.error().kind, platform::ErrorKind::System);
                EXPECT_EQ(w.error().errnum, disk->error) << w.errorText().toStdString();
            }
            return fd;
        };
        // A run on a disk that never fails records every write in order, which gives the points to
        // fail at.
        const auto clean = std::make_shared<FailingDisk>();
        const int archiveFd = run(clean);
        ASSERT_FALSE(clean->failed);
        ASSERT_FALSE(clean->writes.empty());
        if (a.onlyBesideTheArchive) {
            ASSERT_TRUE(std::any_of(clean->writes.begin(), clean->writes.end(),
                [&](const FailingDisk::Write& w) { return w.fd != archiveFd; }));
        }
        qint64 before = 0;
        for (size_t i = 0; i <= clean->writes.size(); ++i) {
            const bool atClose = i == clean->writes.size();
            // Writes to the archive itself are skipped here, except the last two, so the writes
            // beside it are the ones that fail. before still counts their bytes.
            if (!atClose && a.onlyBesideTheArchive && clean->writes[i].fd == archiveFd
                && i + 2 < clean->writes.size()) {
                before += clean->writes[i].size;
                continue;
            }
            for (const bool once : { false, true }) {
                SCOPED_TRACE((atClose ? std::string("at the close") : "write " + std::to_string(i))
                    + (once ? ", once" : ""));
                auto disk = std::make_shared<FailingDisk>();
                disk->error = errors[i % std::size(errors)];
                disk->once = once;
                disk->atClose = atClose;
                // The disk stops halfway through write i. Example: clean writes of 100 and 60 give
                // left = 100 + 30 for i = 1. A one-byte write gets 0 and fails at its start.
                if (!atClose) disk->left = before + clean->writes[i].size / 2;
                run(disk);
                EXPECT_TRUE(disk->failed);
            }
            if (!atClose) before += clean->writes[i].size;
        }
    }
}

TEST(ZipWriter, LargeEntriesDeflatedInBlocksOnThreadsReadEverywhere)
{
    // Random bytes up to shortly before the first megabyte, then a short period repeated across it: the
    // matches at the start of the second block reach back into the first.
    QByteArray repeatAcross = randomBytes(MiB - 5000, 21);
    const QByteArray period = randomBytes(777, 22);
    // Copies of one 777-byte period, from just below the first megabyte until past 2 MiB + 10000.
    while (repeatAcross.size() < 2 * MiB + 10000)
        repeatAcross += period;
    struct Case {
        const char* name;
        QByteArray content;
        qint64 announced; // the size at opening; 0: the content's
        qint64 slice; // written in pieces of this size
        bool encrypted; // also in the archive with a password (python decrypts at 2 MB/s)
    };
    // Two cases take the Zip64 path, and two write less than announced: 5 MiB announced with MiB +
    // 100 written, and 3 MiB announced with nothing written.
    const Case allCases[] = {
        { "just over two blocks.txt", textBytes(2 * MiB + 1), 0, MiB, true },
        { "three blocks exactly.txt", textBytes(3 * MiB), 0, MiB, false },
        { "odd slices.txt", textBytes(4 * MiB + 12345), 0, 333333, false },
        { "random.bin", randomBytes(5 * MiB / 2, 23), 0, MiB, true },
        { "repeat across a block boundary.bin", repeatAcross, 0, MiB, false },
        { "shrank while packed.txt", textBytes(MiB + 100), 5 * MiB, MiB, false },
        { "shrank to nothing.txt", {}, 3 * MiB, MiB, false },
        // Zip64 sizes in the local header, which holds the real ones once they are known.
        { "announced past 4 GiB.txt", textBytes(MiB + 7), 5LL * 1024 * MiB, MiB, true },
    };

    for (const QByteArray& password : { QByteArray(), QByteArray("s3cret pw") }) {
        SCOPED_TRACE(password.isEmpty() ? "plain" : "with password");
        std::vector<Case> cases;
        for (const Case& c : allCases)
            if (password.isEmpty() || c.encrypted) cases.push_back(c);
        // Entries' compressed sizes, indexed by threads > 1: slot 0 for one thread and slot 1 for
        // four.
        QMap<QString, quint64> compressed[2]; // by one thread, by four
        QString archives[2];
        // The archive of one thread is only measured against, once.
        for (const int threads : password.isEmpty() ? QList<int> { 1, 4 } : QList<int> { 4 }) {
            const QString dir = testsupport::freshFolder(QStringLiteral("zipbig"));
            const QString archive = dir + QStringLiteral("/big.zip");
            archives[threads > 1] = archive;
            Writer w;
            w.setThreads(threads);
            ASSERT_TRUE(w.open(archive)) << w.errorText().toStdString();
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                // announced = 0 in a case means announce the content's own size.
                const qint64 announced = c.announced ? c.announced : c.content.size();
                ASSERT_TRUE(w.openEntry(QString::fromUtf8(c.name), QDateTime::currentDateTime(), announced,
                    password, crcOf(c.content)))
                    << w.errorText().toStdString();
                for (qint64 at = 0; at < c.content.size(); at += c.slice)
                    ASSERT_TRUE(w.write(c.content.constData() + at, std::min(c.slice, c.content.size() - at)))
                        << w.errorText().toStdString();
                ASSERT_TRUE(w.closeEntry()) << w.errorText().toStdString();
            }
            ASSERT_TRUE(w.close({})) << w.errorText().toStdString();

            Reader reader;
            ASSERT_TRUE(reader.open(archive));
            for (bool more = reader.first(); more; more = reader.next()) {
                compressed[threads > 1].insert(reader.entry().name, reader.entry().compressedSize);
                const auto c = std::find_if(cases.begin(), cases.end(),
                    [&](const Case& c) { return reader.entry().name == QString::fromUtf8(c.name); });
                ASSERT_NE(c, cases.end());
                const ReadResult r = readCurrent(reader, password, 100000);
                EXPECT_EQ(r.last, 0) << reader.errorText().toStdString();
                EXPECT_TRUE(r.data == c->content) << c->name;
            }
        }

        // Blocks deflated apart cost a few bytes where they meet, nothing more.
        for (const char* name : { "three blocks exactly.txt", "odd slices.txt" }) {
            if (!password.isEmpty()) break;
            SCOPED_TRACE(name);
            const quint64 alone = compressed[0].value(QString::fromUtf8(name));
            const quint64 inBlocks = compressed[1].value(QString::fromUtf8(name));
            // Equal sizes would mean the four-thread archive was not deflated in blocks.
            EXPECT_NE(inBlocks, alone) << "the entry was not deflated in blocks";
            // Independent blocks cost at most 0.2% over deflating in one piece.
            EXPECT_LE(double(inBlocks), double(alone) * 1.002);
        }

        QMap<QString, QByteArray> files;
        for (const Case& c : cases)
            files.insert(QString::fromUtf8(c.name), c.content);
        expectOtherToolsReadExactly(archives[1], password, files);
    }
}

TEST(ZipWriter, StopBetweenBlocks)
{
    // Random data: what is on disk is what was deflated.
    const QByteArray data = randomBytes(24 * MiB, 31);
    for (const QByteArray& password : { QByteArray(), QByteArray("s3cret pw") }) {
        SCOPED_TRACE(password.isEmpty() ? "plain" : "with password");
        // 64 MiB announced and 24 MiB written in MiB pieces on two threads. The CRC is that of the
        // 24 MiB actually written.
        const auto writeSome = [&](Writer& w, const QString& archive) {
            w.setThreads(2);
            EXPECT_TRUE(w.open(archive));
            EXPECT_TRUE(w.openEntry(
                QStringLiteral("big.bin"), QDateTime::currentDateTime(), 64 * MiB, password, crcOf(data)));
            for (qint64 at = 0; at < data.size(); at += MiB)
                EXPECT_TRUE(w.write(data.constData() + at, MiB));
        };

        // Closed where it stopped, as the packing step does: the archive holds what was written. Only a
        // few blocks were held back on the way.
        {
            const QString dir = testsupport::freshFolder(QStringLiteral("zipstop"));
            const QString archive = dir + QStringLiteral("/stopped.zip");
            Writer w;
            writeSome(w, archive);
            // More than 16 of the 24 MiB are on disk before closeEntry, so write() holds back at
            // most 8 blocks.
            EXPECT_GT(QFileInfo(archive).size(), 16 * MiB) << "write() keeps too much back";
            // Closing with fewer bytes than announced is accepted, and the tools then find exactly
            // the 24 MiB that were written.
            ASSERT_TRUE(w.closeEntry()) << w.errorText().toStdString();
            ASSERT_TRUE(w.close({})) << w.errorText().toStdString();
            if (password.isEmpty()) {
                expectOtherToolsReadExactly(archive, {}, { { QStringLiteral("big.bin"), data } });
            } else {
                // (python would take ten seconds to decrypt this)
                const ToolResult unzip = runTool(
                    QStringLiteral("unzip"), { "-tq", "-P", QString::fromLatin1(password), archive }, dir);
                EXPECT_EQ(unzip.code, 0) << unzip.output.constData();
                Reader reader;
                ASSERT_TRUE(reader.open(archive) && reader.first());
                EXPECT_TRUE(readCurrent(reader, password, MiB).data == data);
            }
        }
        // Given up with blocks still being deflated and encrypted: nothing more is written, and no
        // directory.
        {
            const QString dir = testsupport::freshFolder(QStringLiteral("zipstop"));
            const QString archive = dir + QStringLiteral("/abandoned.zip");
            {
                // Destroyed with blocks still in flight and no close: the file must not read as an
                // archive.
                Writer w;
                writeSome(w, archive);
            }
            Reader reader;
            EXPECT_FALSE(reader.open(archive)) << "an unfinished archive looks complete";
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Archives from python, then damaged ones.

namespace {

// Writes the archives and lists what python sees in them, in directory order.
const char* const PythonArchives = R"(
import sys, os, zipfile, hashlib, json
d = sys.argv[1]
text = b''.join(b'line %d of the sample text\n' % i for i in range(20000))
seekable = os.path.join(d, 'seekable.zip')
with zipfile.ZipFile(seekable, 'w') as z:
    z.writestr('stored.txt', text, zipfile.ZIP_STORED)
    z.writestr('deflated.txt', text, zipfile.ZIP_DEFLATED)
    z.writestr('empty', b'', zipfile.ZIP_DEFLATED)
    z.writestr(zipfile.ZipInfo('folder/'), b'')
    z.writestr('Ünïcödé/名前.txt', text[:1000], zipfile.ZIP_DEFLATED)
    z.writestr('#' * 128, text[:100], zipfile.ZIP_DEFLATED)
# The last name becomes every byte from 0x80 to 0xFF, without the UTF-8 flag: code page 437.
with open(seekable, 'rb') as f:
    data = f.read()
with open(seekable, 'wb') as f:
    f.write(data.replace(b'#' * 128, bytes(range(128, 256))))

# A stream that cannot seek makes python write data descriptors.
class Unseekable:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
with open(os.path.join(d, 'stream.zip'), 'wb') as raw:
    with zipfile.ZipFile(Unseekable(raw), 'w') as z:
        z.writestr('dd-deflated.txt', text, zipfile.ZIP_DEFLATED)
        z.writestr('dd-stored.txt', text[:5000], zipfile.ZIP_STORED)
        z.writestr('dd-empty', b'', zipfile.ZIP_DEFLATED)

out = {}
for name in ('seekable.zip', 'stream.zip'):
    with zipfile.ZipFile(os.path.join(d, name)) as z:
        out[name] = [dict(name=i.filename, raw=i.filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437').hex(),
                          flags=i.flag_bits, method=i.compress_type, crc=i.CRC, size=i.file_size,
                          csize=i.compress_size, sha=hashlib.sha256(z.read(i)).hexdigest()) for i in z.infolist()]
print(json.dumps(out))
)";

} // namespace

TEST(ZipReader, ReadsWhatPythonWrites)
{
    const QString dir = testsupport::freshFolder(QStringLiteral("zippy"));
    // Python writes seekable.zip and stream.zip into dir and returns each one's entries, keyed by
    // file name.
    const QJsonObject manifest = runPython(PythonArchives, { dir }, dir);
    ASSERT_EQ(manifest.size(), 2);

    // Each archive is compared entry by entry, in directory order, with the manifest.
    for (const QString& archive : manifest.keys()) {
        SCOPED_TRACE(archive.toStdString());
        const QJsonArray expected = manifest.value(archive).toArray();
        Reader reader;
        ASSERT_TRUE(reader.open(dir + QLatin1Char('/') + archive)) << reader.errorText().toStdString();
        int i = 0;
        for (bool more = reader.first(); more; more = reader.next(), ++i) {
            ASSERT_LT(i, expected.size());
            const QJsonObject x = expected.at(i).toObject();
            const EntryInfo& e = reader.entry();
            SCOPED_TRACE(x.value("name").toString().toStdString());
            EXPECT_EQ(e.name, x.value("name").toString());
            // Python re-encodes the name with UTF-8 when flag 0x0800 is set and with code page 437
            // otherwise. Equal hex shows rawName holds the bytes exactly as stored.
            EXPECT_EQ(QString::fromLatin1(e.rawName.toHex()), x.value("raw").toString());
            EXPECT_EQ(e.flags, x.value("flags").toInt());
            EXPECT_EQ(e.method, x.value("method").toInt());
            // Read as doubles because a CRC can exceed the int range that toInt() gives.
            EXPECT_EQ(e.crc, quint32(x.value("crc").toDouble()));
            EXPECT_EQ(e.size, quint64(x.value("size").toDouble()));
            EXPECT_EQ(e.compressedSize, quint64(x.value("csize").toDouble()));
            EXPECT_EQ(e.isFolder(), e.name.endsWith(QLatin1Char('/')));
            EXPECT_FALSE(e.isSymLink());
            // 10007 bytes per read, so reads rarely end at a line's end.
            const ReadResult r = readCurrent(reader, {}, 10007);
            ASSERT_EQ(r.open, Reader::Open::Ok) << reader.errorText().toStdString();
            EXPECT_EQ(r.last, 0) << reader.errorText().toStdString();
            EXPECT_EQ(sha256(r.data), x.value("sha").toString());
        }
        EXPECT_EQ(i, expected.size());
    }

    // The cases are really there: UTF-8 flag, a code page 437 name, a folder, data descriptors.
    const QJsonArray seekable = manifest.value("seekable.zip").toArray();
    // By the script's order, entry 3 is the folder, 4 the name with the UTF-8 flag, and 5 the name
    // rewritten to high bytes without it.
    EXPECT_EQ(seekable.at(3).toObject().value("name").toString(), QStringLiteral("folder/"));
    EXPECT_EQ(seekable.at(4).toObject().value("flags").toInt() & 0x0800, 0x0800);
    EXPECT_EQ(seekable.at(5).toObject().value("flags").toInt() & 0x0800, 0);
    EXPECT_TRUE(seekable.at(5).toObject().value("name").toString().startsWith(QStringLiteral("Çüéâ")));
    // Flag 0x0008: each entry of the unseekable stream has a data descriptor after its data.
    for (const QJsonValue& v : manifest.value("stream.zip").toArray())
        EXPECT_EQ(v.toObject().value("flags").toInt() & 0x0008, 0x0008);
}

TEST(ZipReader, SymbolicLinkFromInfoZip)
{
    const QString dir = testsupport::freshFolder(QStringLiteral("ziplink"));
    testsupport::writeFile(dir + QStringLiteral("/target.txt"), "the target\n");
    ASSERT_EQ(::symlink("target.txt", QFile::encodeName(dir + QStringLiteral("/link")).constData()), 0);
    // zip -y stores the link itself rather than the file it points to.
    const ToolResult made
        = runTool(QStringLiteral("zip"), { "-q", "-y", "links.zip", "link", "target.txt" }, dir);
    ASSERT_EQ(made.code, 0) << made.output.constData();

    Reader reader;
    ASSERT_TRUE(reader.open(dir + QStringLiteral("/links.zip")));
    QMap<QString, bool> links;
    for (bool more = reader.first(); more; more = reader.next()) {
        links[reader.entry().name] = reader.entry().isSymLink();
        if (reader.entry().isSymLink()) {
            // A link's data is its target's path, not the target's content.
            EXPECT_EQ(readCurrent(reader, {}).data, QByteArray("target.txt"));
        }
    }
    EXPECT_EQ(links, (QMap<QString, bool> { { "link", true }, { "target.txt", false } }));
}

namespace {

// One entry "odd.bin" of 2000 bytes, stored or deflated.
const char* const PythonSingle = R"(
import sys, zipfile
text = b''.join(b'row %d\n' % i for i in range(400))[:2000]
method = zipfile.ZIP_STORED if sys.argv[2] == 'stored' else zipfile.ZIP_DEFLATED
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('odd.bin', text, method)
print('{}')
)";

} // namespace

TEST(ZipReader, DamagedAndUnsupportedArchives)
{
    const QString dir = testsupport::freshFolder(QStringLiteral("zipbad"));
    // Each script writes one entry, odd.bin, of 2000 bytes; only the method differs between the
    // two archives.
    runPython(PythonSingle, { dir + QStringLiteral("/stored.zip"), QStringLiteral("stored") }, dir);
    runPython(PythonSingle, { dir + QStringLiteral("/deflated.zip"), QStringLiteral("deflated") }, dir);
    const QByteArray stored = testsupport::readFile(dir + QStringLiteral("/stored.zip"));
    const QByteArray deflated = testsupport::readFile(dir + QStringLiteral("/deflated.zip"));
    ASSERT_TRUE(stored.startsWith("PK\x03\x04") && deflated.startsWith("PK\x03\x04"));
    // The data starts after the 30-byte local header and the 7 bytes of odd.bin, as there is no
    // extra field.
    const qsizetype dataAt = 30 + 7; // local header, "odd.bin", no extra field

    // Sets the method in both headers: at byte 8 of the local header and byte 10 of the central
    // record. Readers comparing the two then see no mismatch.
    auto withMethod = [](QByteArray b, quint16 method) {
        qToLittleEndian<quint16>(method, b.data() + 8);
        qToLittleEndian<quint16>(method, b.data() + b.indexOf("PK\x01\x02") + 10);
        return b;
    };
    // Flips bits in the 21st data byte, which the reader only notices on reading: a CRC mismatch
    // for stored data, and a stream or CRC error for deflated.
    auto flipped = [&](QByteArray b) {
        b[dataAt + 20] = char(b[dataAt + 20] ^ 0x55);
        return b;
    };
    // Byte 3 of the local signature changes from 04 to 05. The directory still opens, but the
    // entry cannot.
    auto brokenLocalHeader = [](QByteArray b) {
        b[3] = '\x05';
        return b;
    };
    // Both compressed sizes, at byte 18 of the local header and byte 20 of the central record,
    // point far past the file's end.
    auto beyondTheEnd = [](QByteArray b) {
        qToLittleEndian<quint32>(0x7FFF0000u, b.data() + 18);
        qToLittleEndian<quint32>(0x7FFF0000u, b.data() + b.indexOf("PK\x01\x02") + 20);
        return b;
    };

    // NotOpened fails at open(); Unsupported and Damaged fail at openEntry(); ReadFails opens and
    // then fails while reading.
    enum Outcome { NotOpened, Unsupported, Damaged, ReadFails };
    struct Case {
        const char* what;
        QByteArray bytes;
        Outcome outcome;
    };
    const Case cases[] = {
        { "method 12", withMethod(stored, 12), Unsupported },
        { "method 99 (AES)", withMethod(stored, 99), Unsupported },
        { "a flipped byte in stored data", flipped(stored), ReadFails },
        { "a flipped byte in deflated data", flipped(deflated), ReadFails },
        { "a local header without its signature", brokenLocalHeader(stored), Damaged },
        { "data beyond the end of the archive", beyondTheEnd(stored), NotOpened },
        { "a truncated archive", stored.left(stored.size() / 2), NotOpened },
        { "random bytes", randomBytes(4096, 4), NotOpened },
        { "an empty file", QByteArray(), NotOpened },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = testsupport::writeFile(dir + QStringLiteral("/case.zip"), c.bytes);
        Reader reader;
        if (c.outcome == NotOpened) {
            EXPECT_FALSE(reader.open(path));
            EXPECT_FALSE(reader.errorText().isEmpty());
            // The archive is at fault, not the reading of the file.
            EXPECT_TRUE(reader.error().kind == platform::ErrorKind::ZipNotArchive
                || reader.error().kind == platform::ErrorKind::ZipDamaged)
                << int(reader.error().kind);
            continue;
        }
        ASSERT_TRUE(reader.open(path));
        ASSERT_TRUE(reader.first());
        const ReadResult r = readCurrent(reader, {});
        switch (c.outcome) {
        case Unsupported:
            EXPECT_EQ(r.open, Reader::Open::Unsupported);
            EXPECT_EQ(reader.error().kind, platform::ErrorKind::ZipUnsupported);
            break;
        case Damaged:
            EXPECT_EQ(r.open, Reader::Open::Damaged);
            EXPECT_EQ(reader.error().kind, platform::ErrorKind::ZipDamaged);
            break;
        // ReadFails: the entry opens, read() returns -1, and the error is ZipDamaged.
        default:
            EXPECT_EQ(r.open, Reader::Open::Ok);
            EXPECT_EQ(r.last, -1);
            EXPECT_EQ(reader.error().kind, platform::ErrorKind::ZipDamaged);
            break;
        }
        EXPECT_FALSE(reader.errorText().isEmpty());
    }

    Reader reader;
    // A missing file is a system error with ENOENT, as with the writer.
    EXPECT_FALSE(reader.open(dir + QStringLiteral("/missing.zip")));
    EXPECT_EQ(reader.error().kind, platform::ErrorKind::System);
    EXPECT_EQ(reader.error().errnum, ENOENT);
}

// Every reader and writer works on its own thread at the same time as the others.
TEST(ZipReader, DamagedDirectoryIsToldApartFromItsEnd)
{
    const QString dir = testsupport::freshFolder(QStringLiteral("zipdir"));
    const char* const script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('a.txt', b'first')
    z.writestr('b.txt', b'second')
print('{}')
)";
    runPython(script, { dir + QStringLiteral("/two.zip") }, dir);
    const QByteArray whole = testsupport::readFile(dir + QStringLiteral("/two.zip"));
    QByteArray broken = whole;
    // The second central record, found by searching after the first.
    const qsizetype second = broken.indexOf("PK\x01\x02", broken.indexOf("PK\x01\x02") + 1);
    ASSERT_GT(second, 0);
    // Byte 3 of that record's signature, 02, becomes 09.
    broken[second + 3] = '\x09';
    // The end record's counts do not decide: the directory is read to its end.
    auto countingOne = [](QByteArray b) {
        const qsizetype end = b.lastIndexOf("PK\x05\x06");
        qToLittleEndian<quint16>(1, b.data() + end + 8);
        qToLittleEndian<quint16>(1, b.data() + end + 10);
        return b;
    };

    // Pairs of bytes and whether the directory is damaged. The end record's counts are correct in
    // two and set to 1 in the other two, and they change nothing.
    for (const auto& [bytes, damaged] : { std::pair { whole, false }, std::pair { broken, true },
             std::pair { countingOne(whole), false }, std::pair { countingOne(broken), true } }) {
        SCOPED_TRACE(damaged);
        Reader reader;
        ASSERT_TRUE(reader.open(testsupport::writeFile(dir + QStringLiteral("/case.zip"), bytes)));
        ASSERT_TRUE(reader.first());
        // The first entry is intact, so no damage is reported yet.
        EXPECT_FALSE(reader.directoryDamaged());
        // next() fails at the broken record and only then reports damage. An intact archive gives
        // its second entry and then ends.
        EXPECT_EQ(reader.next(), !damaged);
        if (!damaged) {
            EXPECT_FALSE(reader.next());
        }
        EXPECT_EQ(reader.directoryDamaged(), damaged);
    }
}

TEST(ZipThreads, WritersAndReadersSideBySide)
{
    const QString dir = testsupport::freshFolder(QStringLiteral("zipthr"));
    constexpr int Threads = 4;
    const QByteArray content = textBytes(1500000);
    // Deflated in blocks by each writer's own threads.
    const QByteArray large = textBytes(3 * 1024 * 1024 + 5);
    struct Outcome {
        bool written = false;
        QByteArray read;
        QByteArray readLarge;
    };
    std::vector<Outcome> outcomes(Threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t) {
        workers.emplace_back([&, t] {
            const QString path = dir + QStringLiteral("/t%1.zip").arg(t);
            // Odd threads encrypt and even ones do not, so both paths run at the same time.
            const QByteArray password = t % 2 ? QByteArray("pw") : QByteArray();
            Writer w;
            // Three threads per writer; large.txt is over 3 MiB and so is deflated in blocks.
            w.setThreads(3);
            // The && chain stops at the first failed call, so written is true only if every step
            // succeeded. QDateTime() is an invalid time, which the writer takes as the earliest
            // DOS time.
            outcomes[t].written = w.open(path)
                && w.openEntry(QStringLiteral("c.txt"), QDateTime(), content.size(), password, crcOf(content))
                && w.write(content.constData(), content.size()) && w.closeEntry()
                && w.openEntry(QStringLiteral("large.txt"), QDateTime(), large.size(), password, crcOf(large))
                && w.write(large.constData(), large.size()) && w.closeEntry() && w.close({});
            Reader r;
            if (r.open(path) && r.first()) {
                const ReadResult rr = readCurrent(r, password);
                // Data is kept only if the entry was read to its clean end (last = 0).
                if (rr.last == 0) outcomes[t].read = rr.data;
                if (r.next()) {
                    const ReadResult rl = readCurrent(r, password);
                    if (rl.last == 0) outcomes[t].readLarge = rl.data;
                }
            }
        });
    }
    for (std::thread& w : workers)
        w.join();
    for (int t = 0; t < Threads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(outcomes[t].written);
        EXPECT_TRUE(outcomes[t].read == content);
        EXPECT_TRUE(outcomes[t].readLarge == large);
    }
}

// ---------------------------------------------------------------------------------------------------
// Archives that are damaged, unusual or from other systems: the directory, the end records, times and
// modes as other readers take them.

namespace {

struct Listed {
    QString name;
    QByteArray data;
    Reader::Open open = Reader::Open::Damaged;
    qint64 last = -2;
};

// Every entry of an archive, read to its end; at most `limit` entries.
QList<Listed> listAll(Reader& reader, int limit = 1000)
{
    // The limit stops a listing that never ends. Each entry is read with no password.
    QList<Listed> out;
    for (bool more = reader.first(); more && out.size() < limit; more = reader.next()) {
        Listed l;
        l.name = reader.entry().name;
        const ReadResult r = readCurrent(reader, {});
        l.open = r.open;
        l.data = r.data;
        l.last = r.last;
        out.append(l);
    }
    return out;
}

// Three stored entries; then copies whose directory says their data overlaps, or lies where it cannot.
const char* const PythonOverlaps = R"(
import sys, os, io, zipfile, struct, json, hashlib
d = sys.argv[1]
entries = [('one.txt', b'one ' * 300), ('two.txt', b'two ' * 300), ('three.txt', b'three ' * 300)]
b = io.BytesIO()
with zipfile.ZipFile(b, 'w') as z:
    for n, data in entries:
        z.writestr(n, data, zipfile.ZIP_STORED)
good = b.getvalue()
end = good.rfind(b'PK\x05\x06')
cd_offset = struct.unpack('<I', good[end + 16:end + 20])[0]
records = []  # (where the central record is, where its local header is)
at = cd_offset
while good[at:at + 4] == b'PK\x01\x02':
    n, m, k = struct.unpack('<HHH', good[at + 28:at + 34])
    records.append((at, struct.unpack('<I', good[at + 42:at + 46])[0]))
    at += 46 + n + m + k
def put(data, at, fmt, *v):
    return data[:at] + struct.pack(fmt, *v) + data[at + struct.calcsize(fmt):]
def data_start(local):
    n, m = struct.unpack('<HH', good[local + 26:local + 30])
    return local + 30 + n + m
def with_csize(i, csize):
    rec, local = records[i]
    return put(put(good, rec + 20, '<I', csize), local + 18, '<I', csize)
cases = {
    'intact': good,
    'same-local-header': put(good, records[1][0] + 42, '<I', records[0][1]),
    'data-covering-the-next-header': with_csize(0, records[1][1] - data_start(records[0][1]) + 40),
    'data-running-into-the-directory': with_csize(2, cd_offset - data_start(records[2][1]) + 1),
    'descriptor-running-into-the-directory': put(good, records[2][0] + 8, '<H', 0x0008),
    'local-header-past-the-end': put(good, records[2][0] + 42, '<I', 0x7FFF0000),
    'local-header-in-the-directory': put(good, records[2][0] + 42, '<I', cd_offset),
}
for name, data in cases.items():
    with open(os.path.join(d, name + '.zip'), 'wb') as f:
        f.write(data)
print(json.dumps({'entries': [[n, hashlib.sha256(data).hexdigest()] for n, data in entries]}))
)";

} // namespace

TEST(ZipReader, RefusesArchivesWhoseEntriesOverlapOrLieOutside)
{
    const QString dir = testsupport::freshFolder(QStringLiteral("zipover"));
    const QJsonObject manifest = runPython(PythonOverlaps, { dir }, dir);
    const QJsonArray expected = manifest.value("entries").toArray();
    ASSERT_EQ(expected.size(), 3);

    struct Case {
        const char* file;
        bool opens;
        const char* reason; // a word of errorText() when refused
        bool unzipRefuses; // Info-ZIP's unzip -t refuses it too
    };
    // Every refused case names its reason. The intact case must list all three entries, with their
    // content matching Python's hashes.
    const Case cases[] = {
        { "intact", true, "", false },
        { "same-local-header", false, "overlap", true },
        { "data-covering-the-next-header", false, "overlap", true },
        { "data-running-into-the-directory", false, "central directory", true },
        { "descriptor-running-into-the-directory", false, "central directory", false },
        { "local-header-past-the-end", false, "outside", true },
        { "local-header-in-the-directory", false, "outside", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = dir + QLatin1Char('/') + QLatin1String(c.file) + QStringLiteral(".zip");
        Reader reader;
        if (!c.opens) {
            EXPECT_FALSE(reader.open(path));
            EXPECT_TRUE(reader.errorText().contains(QLatin1String(c.reason)))
                << reader.errorText().toStdString();
            // After a refused open, nothing can be listed, and openEntry answers Damaged.
            EXPECT_FALSE(reader.first());
            EXPECT_EQ(reader.openEntry({}), Reader::Open::Damaged);
            if (c.unzipRefuses) {
                EXPECT_NE(runTool(QStringLiteral("unzip"), { "-tqq", path }, dir).code, 0);
            }
            continue;
        }
        ASSERT_TRUE(reader.open(path)) << reader.errorText().toStdString();
        const QList<Listed> listed = listAll(reader);
        ASSERT_EQ(listed.size(), expected.size());
        for (int i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(listed[i].name, expected[i].toArray().at(0).toString());
            EXPECT_EQ(listed[i].last, 0);
            EXPECT_EQ(sha256(listed[i].data), expected[i].toArray().at(1).toString());
        }
        EXPECT_FALSE(reader.directoryDamaged());
    }
}

namespace {

// Archives other readers take, with long comments, bytes in front, Zip64 end records, no entries, and
// end records whose counts or directory size do not match the directory. Each named with how many of
// the three entries it holds. Python's own reader confirms those that are valid by the format.
const char* const PythonUnusual = R"(
import sys, os, io, zipfile, struct, json, hashlib
d = sys.argv[1]
entries = [('a.txt', b'first entry\n' * 50, zipfile.ZIP_DEFLATED),
           ('b/c.bin', bytes(range(256)) * 8, zipfile.ZIP_STORED),
           ('Ünï.txt', 'third \u2713\n'.encode() * 30, zipfile.ZIP_DEFLATED)]
def put(data, at, fmt, *v):
    return data[:at] + struct.pack(fmt, *v) + data[at + struct.calcsize(fmt):]
def classic(comment=b''):
    b = io.BytesIO()
    with zipfile.ZipFile(b, 'w') as z:
        for n, data, m in entries:
            z.writestr(n, data, m)
        z.comment = comment
    return b.getvalue()
def zip64():
    # Zip64 fields and end records throughout: python writes them above its limits, lowered here.
    limits = zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT
    zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = 4, 1
    try:
        b = io.BytesIO()
        with zipfile.ZipFile(b, 'w', allowZip64=True) as z:
            for n, data, m in entries:
                zi = zipfile.ZipInfo(n, (2021, 6, 15, 13, 45, 30))
                zi.compress_type = m
                with z.open(zi, 'w', force_zip64=True) as f:
                    f.write(data)
        data = b.getvalue()
    finally:
        zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = limits
    assert b'PK\x06\x06' in data and b'PK\x06\x07' in data
    end = data.rfind(b'PK\x05\x06')
    # The classic end record defers to the Zip64 one.
    return put(data, end + 8, '<HHII', 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
stub = b'#!/bin/sh\necho a self-extracting archive\nexit 0\n'
stub += bytes(1000 - len(stub))
empty = b'PK\x05\x06' + bytes(18)
c = classic()
e = c.rfind(b'PK\x05\x06')
cd_size = struct.unpack('<I', c[e + 12:e + 16])[0]
z64 = zip64()
e64 = z64.rfind(b'PK\x06\x06')
fake_end = b'PK\x05\x06' + bytes(18)  # an empty archive's end record, reaching to the end of the file
cases = {
    'comment-65535': (classic(b'z' * 65535), 3, True),
    'comment-with-a-stray-end-record': (classic(b'd' * (65535 - 22) + fake_end), 3, False),
    'empty-with-comment-65535': (empty[:20] + struct.pack('<H', 65535) + b'e' * 65535, 0, True),
    'zip64': (z64, 3, True),
    'zip64-with-prefix': (stub + z64, 3, True),
    'zip64-count-1': (put(z64, e64 + 24, '<QQ', 1, 1), 3, False),
    'classic-with-prefix': (stub + c, 3, True),
    'empty': (empty, 0, True),
    'empty-with-prefix': (stub + empty, 0, True),
    'size-says-more': (put(c, e + 12, '<I', cd_size + 100), 3, False),
    'size-says-less': (put(c, e + 12, '<I', cd_size - 10), 3, False),
    'size-says-0': (put(c, e + 12, '<I', 0), 3, False),
    'count-1': (put(c, e + 8, '<HH', 1, 1), 3, False),
    'count-0': (put(c, e + 8, '<HH', 0, 0), 3, False),
    'count-5': (put(c, e + 8, '<HH', 5, 5), 3, False),
    'gap-before-the-end-record': (c[:e] + bytes(16) + c[e:], 3, False),
}
out = {}
for name, (data, count, valid) in cases.items():
    path = os.path.join(d, name + '.zip')
    with open(path, 'wb') as f:
        f.write(data)
    if valid:
        with zipfile.ZipFile(path) as z:
            assert z.testzip() is None
            assert z.namelist() == [n for n, _, _ in entries][:count], name
    out[name] = count
print(json.dumps({'cases': out, 'entries': [[n, hashlib.sha256(data).hexdigest()] for n, data, _ in entries]}))
)";

} // namespace

TEST(ZipReader, ReadsValidButUnusualArchivesWhole)
{
    const QString dir = testsupport::freshFolder(QStringLiteral("zipodd"));
    const QJsonObject manifest = runPython(PythonUnusual, { dir }, dir);
    const QJsonObject cases = manifest.value("cases").toObject();
    const QJsonArray expected = manifest.value("entries").toArray();
    // Sixteen files, each with the number of the three entries it should hold.
    ASSERT_EQ(cases.size(), 16);
    ASSERT_EQ(expected.size(), 3);

    for (const QString& file : cases.keys()) {
        SCOPED_TRACE(file.toStdString());
        const int count = cases.value(file).toInt();
        Reader reader;
        ASSERT_TRUE(reader.open(dir + QLatin1Char('/') + file + QStringLiteral(".zip")))
            << reader.errorText().toStdString();
        const QList<Listed> listed = listAll(reader);
        EXPECT_FALSE(reader.directoryDamaged()) << reader.errorText().toStdString();
        ASSERT_EQ(listed.size(), count);
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(listed[i].name, expected[i].toArray().at(0).toString());
            EXPECT_EQ(listed[i].open, Reader::Open::Ok) << reader.errorText().toStdString();
            EXPECT_EQ(listed[i].last, 0);
            EXPECT_EQ(sha256(listed[i].data), expected[i].toArray().at(1).toString());
        }
        // Once at the end, always at the end.
        EXPECT_FALSE(reader.next());
        EXPECT_FALSE(reader.directoryDamaged());
    }
}

namespace {

// One entry per way of telling the modification time; the extra fields go to the local header and the
// central directory alike, except for one entry whose local time is changed afterwards.
const char* const PythonTimes = R"(
import sys, zipfile, struct
path = sys.argv[1]
def ut(t, fmt='<HHBi'): return struct.pack(fmt, 0x5455, 5, 1, t)
def ntfs(ticks): return struct.pack('<HHIHHQQQ', 0x000a, 32, 0, 1, 24, ticks, ticks, ticks)
def izunix(t): return struct.pack('<HHii', 0x5855, 8, 1, t)
def pkunix(t): return struct.pack('<HHiiHH', 0x000d, 12, 1, t, 1000, 1000)
since1601 = 11644473600
usual = (2021, 6, 15, 13, 45, 30)
cases = [
    ('ut', usual, ut(1600000000)),
    ('ntfs', usual, ntfs((1600000000 + since1601) * 10**7 + 1234567)),
    ('infozip-unix', usual, izunix(1600000001)),
    ('pkware-unix', usual, pkunix(1600000002)),
    ('ntfs-and-ut', usual, ntfs(since1601 * 10**7) + ut(1600000003)),
    ('before-1970', (1980, 1, 1, 0, 0, 0), ut(-86400)),
    ('after-2038', (2046, 7, 21, 0, 0, 0), ut(0x90000000, '<HHBI')),
    ('local-differs', usual, ut(1600000004)),
    ('dos-only', usual, b''),
]
with zipfile.ZipFile(path, 'w') as z:
    for name, date, extra in cases:
        zi = zipfile.ZipInfo(name, date)
        zi.extra = extra
        z.writestr(zi, name.encode())
with open(path, 'rb') as f:
    data = f.read()
marker = struct.pack('<i', 1600000004)
at = data.index(marker)  # in the local header, which comes first
assert data.index(marker, at + 4) > at
with open(path, 'wb') as f:
    f.write(data[:at] + struct.pack('<i', 1500000000) + data[at + 4:])
print('{}')
)";

// Sets TZ for as long as it lives.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz)
    {
        // Only saved when TZ was set; m_old left empty means the destructor unsets it.
        if (const char* old = std::getenv("TZ")) m_old = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_old) {
            ::setenv("TZ", m_old->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    // Empty when TZ was not set before.
    std::optional<std::string> m_old;
};

} // namespace

TEST(ZipReader, ModificationTimesFromExtraFieldsElseDosAsLocalTime)
{
    const QString dir = testsupport::freshFolder(QStringLiteral("ziptime"));
    const QString archive = dir + QStringLiteral("/times.zip");
    runPython(PythonTimes, { archive }, dir);

    const QDate day(2021, 6, 15);
    const QTime time(13, 45, 30);
    struct Zone {
        const char* tz;
        int offset; // seconds east of UTC
    };
    // POSIX TZ strings count hours west of UTC: XST-5:30 is 5:30 east, 19800 seconds; YST8 is 8
    // hours west, -28800 seconds. Only dos-only depends on the zone.
    for (const Zone zone : { Zone { "UTC0", 0 }, Zone { "XST-5:30", 19800 }, Zone { "YST8", -28800 } }) {
        SCOPED_TRACE(zone.tz);
        const ScopedTimeZone scoped(zone.tz);
        // ntfs counts 100 ns ticks, so the extra 1234567 ticks become 123 ms. Where NTFS and ut
        // are both present, the ut value is expected. 0x90000000 is expected as a positive time
        // past 2038. local-differs expects the central directory's value, not the changed one in
        // the local header.
        const QMap<QString, qint64> expected {
            // milliseconds since 1970 UTC
            { "ut", 1600000000000LL },
            { "ntfs", 1600000000123LL },
            { "infozip-unix", 1600000001000LL },
            { "pkware-unix", 1600000002000LL },
            { "ntfs-and-ut", 1600000003000LL },
            { "before-1970", -86400000LL },
            { "after-2038", 0x90000000LL * 1000 },
            { "local-differs", 1600000004000LL },
            { "dos-only", QDateTime(day, time, Qt::OffsetFromUTC, zone.offset).toMSecsSinceEpoch() },
        };
        Reader reader;
        ASSERT_TRUE(reader.open(archive)) << reader.errorText().toStdString();
        QMap<QString, qint64> seen;
        for (bool more = reader.first(); more; more = reader.next()) {
            // Every entry, even dos-only, must have a valid time.
            ASSERT_TRUE(reader.entry().modified.isValid()) << reader.entry().name.toStdString();
            seen[reader.entry().name] = reader.entry().modified.toMSecsSinceEpoch();
        }
        EXPECT_EQ(seen, expected);
    }
}

namespace {

// Python gives an entry without attributes 0600; the central records get their attributes afterwards.
const char* const PythonModes = R"(
import sys, zipfile, struct
attributes = []
def add(z, name, system, attr, data=b'x'):
    zi = zipfile.ZipInfo(name, (2021, 6, 15, 13, 45, 30))
    zi.create_system = system
    z.writestr(zi, data)
    attributes.append(attr)
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    add(z, 'tool.sh', 3, 0o100755 << 16)
    add(z, 'secret', 3, 0o100600 << 16)
    add(z, 'setuid', 3, 0o104755 << 16)
    add(z, 'no-mode', 3, 0)
    add(z, 'unix-folder', 3, (0o040750 << 16) | 0x10, b'')
    add(z, 'DOS Folder', 0, 0x10, b'')
    add(z, 'DOS file.txt', 0, 0x20)
    add(z, 'NTFS Folder', 10, 0x10, b'')
    add(z, 'slash/', 0, 0, b'')
with open(sys.argv[1], 'rb') as f:
    data = bytearray(f.read())
at = struct.unpack('<I', data[-6:-2])[0]
for attr in attributes:
    assert data[at:at + 4] == b'PK\x01\x02'
    data[at + 38:at + 42] = struct.pack('<I', attr)
    n, m, k = struct.unpack('<HHH', data[at + 28:at + 34])
    at += 46 + n + m + k
with open(sys.argv[1], 'wb') as f:
    f.write(data)
print('{}')
)";

} // namespace

TEST(ZipReader, PermissionsAndFoldersOfOtherSystems)
{
    const QString dir = testsupport::freshFolder(QStringLiteral("zipmode"));
    runPython(PythonModes, { dir + QStringLiteral("/python.zip") }, dir);

    // Info-ZIP's zip from real files.
    const QString files = dir + QStringLiteral("/files");
    testsupport::writeFile(files + QStringLiteral("/run"), "#!/bin/sh\n");
    testsupport::writeFile(files + QStringLiteral("/data"), "data\n");
    testsupport::writeFile(files + QStringLiteral("/sub/inner"), "inner\n");
    // Info-ZIP records these modes; sub's 0700 is meant to come back on the folder entry.
    ASSERT_EQ(::chmod(QFile::encodeName(files + QStringLiteral("/run")).constData(), 0750), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(files + QStringLiteral("/data")).constData(), 0640), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(files + QStringLiteral("/sub")).constData(), 0700), 0);
    const ToolResult made = runTool(QStringLiteral("zip"), { "-q", "-r", "infozip.zip", "files" }, dir);
    ASSERT_EQ(made.code, 0) << made.output.constData();

    struct Expected {
        int permissions;
        bool folder;
        bool operator==(const Expected& o) const
        {
            return permissions == o.permissions && folder == o.folder;
        }
    };
    // Only the permission bits come back, so setuid 04755 reads as 0755. Entries with mode 0 or
    // from a DOS or NTFS system have no permissions (-1). A folder is known by its Unix type, the
    // 0x10 attribute or a trailing slash.
    const QMap<QString, QMap<QString, Expected>> archives {
        { "python.zip",
            {
                { "tool.sh", { 0755, false } },
                { "secret", { 0600, false } },
                { "setuid", { 0755, false } },
                { "no-mode", { -1, false } },
                { "unix-folder", { 0750, true } },
                { "DOS Folder", { -1, true } },
                { "DOS file.txt", { -1, false } },
                { "NTFS Folder", { -1, true } },
                { "slash/", { -1, true } },
            } },
        { "infozip.zip",
            {
                { "files/", { 0755, true } },
                { "files/run", { 0750, false } },
                { "files/data", { 0640, false } },
                { "files/sub/", { 0700, true } },
                { "files/sub/inner", { 0644, false } },
            } },
    };
    for (auto it = archives.cbegin(); it != archives.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        Reader reader;
        ASSERT_TRUE(reader.open(dir + QLatin1Char('/') + it.key())) << reader.errorText().toStdString();
        QMap<QString, Expected> seen;
        for (bool more = reader.first(); more; more = reader.next())
            seen[reader.entry().name] = { reader.entry().permissions, reader.entry().isFolder() };
        // Both archives list exactly the expected names, folders included.
        EXPECT_EQ(seen.keys(), it.value().keys());
        for (const QString& name : seen.keys()) {
            SCOPED_TRACE(name.toStdString());
            EXPECT_EQ(seen[name].permissions, it.value().value(name).permissions);
            EXPECT_EQ(seen[name].folder, it.value().value(name).folder);
        }
    }
}

namespace {

// Prints each entry's name, the system it was made on, the Unix mode in the upper 16 attribute
// bits and the DOS attributes in the low byte.
const char* const PythonModesOfOurs = R"(
import sys, zipfile, json
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    print(json.dumps([[i.filename, i.create_system, i.external_attr >> 16, i.external_attr & 0xFF] for i in z.infolist()]))
)";

} // namespace

TEST(ZipWriter, EntriesAreMadeOnUnixWithTheirModes)
{
    const QString dir = testsupport::freshFolder(QStringLiteral("zipunx"));
    const QString archive = dir + QStringLiteral("/modes.zip");
    const QString utf8Name = QStringLiteral("Főtanúsítvány.crt");
    struct Entry {
        QString name;
        int permissions;
        int mode; // as written: type and permission bits
        int dos; // the MS-DOS attributes in the low byte
        const char* zipinfo; // the mode as zipinfo shows it
    };
    // Written modes follow the requested ones, with these exceptions: special bits are dropped
    // (07777 becomes 0100777), -1 becomes 0644, a folder is always 040755, and a mode without
    // write bits also gets the DOS read-only attribute 0x01.
    const QList<Entry> entries {
        { "run.sh", 0755, 0100755, 0x00, "-rwxr-xr-x" },
        { "private.key", 0600, 0100600, 0x00, "-rw-------" },
        { utf8Name, 0644, 0100644, 0x00, "-rw-r--r--" },
        { "read-only", 0444, 0100444, 0x01, "-r--r--r--" },
        { "special-bits", 07777, 0100777, 0x00, "-rwxrwxrwx" }, // never setuid, setgid or sticky
        { "unknown", -1, 0100644, 0x00, "-rw-r--r--" },
        { "folder/", 0644, 040755, 0x10, "drwxr-xr-x" },
        { "folder/inside.txt", 0640, 0100640, 0x00, "-rw-r-----" },
    };
    {
        Writer w;
        ASSERT_TRUE(w.open(archive)) << w.errorText().toStdString();
        for (const Entry& e : entries) {
            // Folders get no content; files hold their own name and a newline.
            const QByteArray content
                = e.name.endsWith(QLatin1Char('/')) ? QByteArray() : e.name.toUtf8() + "\n";
            // The sixth argument is the permissions. The CRC of 0 is passed because nothing is
            // encrypted here.
            ASSERT_TRUE(
                w.openEntry(e.name, localTime(2021, 6, 15, 13, 45, 30), content.size(), {}, 0, e.permissions))
                << w.errorText().toStdString();
            ASSERT_TRUE(w.write(content.constData(), content.size()));
            ASSERT_TRUE(w.closeEntry()) << w.errorText().toStdString();
        }
        ASSERT_TRUE(w.close({})) << w.errorText().toStdString();
    }

    // zipinfo: made on Unix, with the mode.
    const ToolResult info = testsupport::runForked({ "unzip", "-Z", archive }, dir);
    ASSERT_EQ(info.code, 0) << info.output.constData();
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name.toStdString());
        const QList<QByteArray> lines = info.output.split('\n');
        // The line is found by its ending, the entry's name after a space.
        const auto line = std::find_if(lines.begin(), lines.end(),
            [&](const QByteArray& l) { return l.endsWith(" " + e.name.toUtf8()); });
        ASSERT_NE(line, lines.end()) << info.output.constData();
        EXPECT_TRUE(line->startsWith(e.zipinfo)) << line->constData();
        EXPECT_TRUE(line->contains(" unx ")) << line->constData();
    }
    // unzip shows the UTF-8 name as it is, and restores it and the modes.
    const ToolResult list = testsupport::runForked({ "unzip", "-l", archive }, dir);
    EXPECT_EQ(list.code, 0) << list.output.constData();
    EXPECT_TRUE(list.output.contains(utf8Name.toUtf8())) << list.output.constData();
    const ToolResult unpacked = testsupport::runForked({ "unzip", "-q", "-d", "out", archive }, dir);
    ASSERT_EQ(unpacked.code, 0) << unpacked.output.constData();
    // unzip restores these modes on the files it unpacks; the folder gets 0755.
    for (const auto& [name, mode] : { std::pair { QStringLiteral("run.sh"), 0755 },
             std::pair { QStringLiteral("private.key"), 0600 }, std::pair { utf8Name, 0644 },
             std::pair { QStringLiteral("read-only"), 0444 }, std::pair { QStringLiteral("folder"), 0755 },
             std::pair { QStringLiteral("folder/inside.txt"), 0640 } }) {
        SCOPED_TRACE(name.toStdString());
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(dir + QStringLiteral("/out/") + name).constData(), &st), 0);
        EXPECT_EQ(int(st.st_mode & 07777), mode);
    }
    // Python sees the system and the modes; 7-Zip finds nothing wrong.
    const QJsonArray py
        = QJsonDocument::fromJson(python(QString::fromUtf8(PythonModesOfOurs), { archive }, dir).toUtf8())
              .array();
    ASSERT_EQ(py.size(), entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].name.toStdString());
        const QJsonArray e = py.at(i).toArray();
        EXPECT_EQ(e.at(0).toString(), entries[i].name);
        // System 3 is Unix in the version-made-by field.
        EXPECT_EQ(e.at(1).toInt(), 3);
        EXPECT_EQ(e.at(2).toInt(), entries[i].mode);
        EXPECT_EQ(e.at(3).toInt(), entries[i].dos);
    }
    const ToolResult seven = runTool(QStringLiteral("7z"), { "t", archive }, dir);
    EXPECT_EQ(seven.code, 0) << seven.output.constData();
    EXPECT_TRUE(seven.output.contains("Everything is Ok")) << seven.output.constData();
    EXPECT_FALSE(seven.output.toLower().contains("warning")) << seven.output.constData();

    // And our own reader.
    Reader reader;
    ASSERT_TRUE(reader.open(archive)) << reader.errorText().toStdString();
    int i = 0;
    for (bool more = reader.first(); more; more = reader.next(), ++i) {
        ASSERT_LT(i, entries.size());
        const EntryInfo& e = reader.entry();
        SCOPED_TRACE(e.name.toStdString());
        EXPECT_EQ(e.name, entries[i].name);
        // (3 << 8) | 20 is 788: made on Unix (3), with format version 2.0 (20).
        EXPECT_EQ(e.versionMadeBy, (3 << 8) | 20);
        // Reader gives only the nine permission bits of what was written, so the folder reads 0755
        // and special-bits reads 0777.
        EXPECT_EQ(e.permissions, entries[i].mode & 0777);
        EXPECT_EQ(e.isFolder(), entries[i].name.endsWith(QLatin1Char('/')));
        // Folders are stored (method 0), everything else is deflated.
        EXPECT_EQ(e.method, e.isFolder() ? 0 : 8);
        const ReadResult r = readCurrent(reader, {});
        EXPECT_EQ(r.last, 0) << reader.errorText().toStdString();
        EXPECT_EQ(r.data, e.isFolder() ? QByteArray() : e.name.toUtf8() + "\n");
    }
    EXPECT_EQ(i, entries.size());
}

namespace {

// A small archive of each kind the reader meets: stored, deflated, a data descriptor, a comment; Zip64.
const char* const PythonFuzzBases = R"(
import sys, os, zipfile
d = sys.argv[1]
text = b''.join(b'line %d of the sample\n' % i for i in range(60))
class Unseekable:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
with open(os.path.join(d, 'classic.zip'), 'wb') as raw:
    with zipfile.ZipFile(Unseekable(raw), 'w') as z:
        z.writestr('stored.txt', text, zipfile.ZIP_STORED)
        z.writestr('deflated.txt', text, zipfile.ZIP_DEFLATED)
        z.writestr('folder/', b'')
        z.comment = b'a comment'
limits = zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT
zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = 4, 1
with zipfile.ZipFile(os.path.join(d, 'zip64.zip'), 'w', allowZip64=True) as z:
    for name, method in (('a.txt', zipfile.ZIP_STORED), ('b.txt', zipfile.ZIP_DEFLATED)):
        zi = zipfile.ZipInfo(name, (2021, 6, 15, 13, 45, 30))
        zi.compress_type = method
        with z.open(zi, 'w', force_zip64=True) as f:
            f.write(text)
zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = limits
print('{}')
)";

// Opens and lists an archive and reads every entry; answers how many entries it read to their end.
// Bounded: a reader that loops fails the test instead of hanging it.
int exercise(const QString& path)
{
    Reader reader;
    if (!reader.open(path)) {
        EXPECT_FALSE(reader.errorText().isEmpty());
        EXPECT_FALSE(reader.first());
        return 0;
    }
    int entries = 0;
    int good = 0;
    QByteArray buf(1000, Qt::Uninitialized);
    for (bool more = reader.first(); more; more = reader.next()) {
        // No base archive has more than three entries, so over 100 means the listing loops.
        if (++entries > 100) {
            ADD_FAILURE() << "the listing does not end";
            return good;
        }
        const quint64 size = reader.entry().size;
        // Damage may make an entry refuse to open; that is allowed, and the next entry is tried.
        if (reader.openEntry("pw") != Reader::Open::Ok) continue;
        quint64 total = 0;
        for (int reads = 0;; ++reads) {
            // 100000 reads of up to 1000 bytes each is far beyond any entry here, so passing it
            // means the reading loops.
            if (reads > 100000) {
                ADD_FAILURE() << "reading does not end";
                return good;
            }
            const qint64 n = reader.read(buf.data(), buf.size());
            if (n < 0) break;
            if (n == 0) {
                ++good;
                break;
            }
            EXPECT_LE(n, buf.size());
            total += quint64(n);
        }
        // Damaged data may not produce more bytes than the entry announces.
        EXPECT_LE(total, size);
        reader.closeEntry();
    }
    return good;
}

} // namespace

TEST(ZipReader, SurvivesTruncatedAndFlippedCopies)
{
    const QString dir = testsupport::freshFolder(QStringLiteral("zipfuzz"));
    runPython(PythonFuzzBases, { dir }, dir);
    // A fixed seed, so every run makes the same copies and a failure can be repeated.
    std::mt19937 random(20240613);
    for (const char* base : { "classic.zip", "zip64.zip" }) {
        SCOPED_TRACE(base);
        const QByteArray whole = testsupport::readFile(dir + QLatin1Char('/') + QLatin1String(base));
        ASSERT_GT(whole.size(), 1000);
        const QString path = dir + QStringLiteral("/case.zip");
        // Intact, classic.zip reads three entries to their end and zip64.zip two.
        EXPECT_EQ(exercise(testsupport::writeFile(path, whole)), QByteArray(base) == "classic.zip" ? 3 : 2);

        // Every length.
        for (qsizetype n = 0; n < whole.size(); ++n) {
            exercise(testsupport::writeFile(path, whole.left(n)));
            // Stops at the first failure rather than repeating it for every later copy.
            if (HasFailure()) return;
        }
        // A few bytes changed anywhere, and in the directory and end records in particular.
        const qsizetype directory = whole.indexOf("PK\x01\x02");
        ASSERT_GT(directory, 0);
        for (int round = 0; round < 3000; ++round) {
            QByteArray copy = whole;
            // One to four bytes change in each copy.
            const int changes = 1 + int(random() % 4);
            for (int k = 0; k < changes; ++k) {
                // Odd rounds change bytes only from the directory on, where the records that
                // decide the listing lie.
                const qsizetype from = round % 2 ? directory : 0;
                const qsizetype at = from + qsizetype(random() % quint32(whole.size() - from));
                // Two rounds in three flip a single bit; every third round writes a random byte.
                copy[at] = char(round % 3 ? copy[at] ^ char(1 << (random() % 8)) : char(random()));
            }
            exercise(testsupport::writeFile(path, copy));
            if (HasFailure()) return;
        }
    }
}
