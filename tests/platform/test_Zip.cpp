/*
 * Tests the zip code: the traditional cipher, DOS date conversion, the zip64 decision, the Writer
 * and the Reader. Archives made by Info-ZIP zip, 7-Zip and python's zipfile are read back, and
 * archives from Writer are checked by unzip, 7z and python, with python reporting what it saw as
 * JSON. A Writer is driven in the order open, then openEntry, write and closeEntry for each entry,
 * then close with the archive comment. A Reader goes open, then first and next over the entries,
 * each one read through openEntry, read until it gives 0 or -1, and closeEntry. Damaged archives
 * are made by patching bytes of python's archives at known header offsets.
 */
#include "Zip.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>
#include <gtest/gtest.h>

#include <functional>

using testsupport::randomBytes;
using testsupport::runTool;
using testsupport::sha256;
using testsupport::ToolResult;
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace platform::zip;

namespace {

// The script must print one JSON object; output that is not JSON gives an empty object, which the
// checks then find lacking.
QJsonObject runPython(const char* script, const QStringList& args, const QString& dir)
{
    return QJsonDocument::fromJson(testsupport::python(QString::fromUtf8(script), args, dir).toUtf8()).object();
}

// Compressible text that still needs real work from deflate.
QByteArray textBytes(qint64 n)
{
    QByteArray b;
    b.reserve(n + 64);
    for (int i = 0; b.size() < n; ++i)
        b += "line " + QByteArray::number(i) + " of some sample text, number " + QByteArray::number(i * 7919 % 1000) + "\n";
    b.truncate(n);
    return b;
}

// CRC-32 started from zero, the value a Writer is given ahead for encrypted entries and must find
// again in the written content.
quint32 crcOf(const QByteArray& b) { return crc32(0, b.constData(), size_t(b.size())); }

struct ReadResult {
    Reader::Open open = Reader::Open::Damaged;
    QByteArray data;
    // read never gives -2, so it marks that no read was made because openEntry failed; 0 is a
    // clean end and -1 a failed read.
    qint64 last = -2; // the last value read() gave
};

// Opens the reader's current entry and reads it to its end.
ReadResult readCurrent(Reader& reader, const QByteArray& password, qint64 chunk = 64 * 1024)
{
    ReadResult r;
    r.open = reader.openEntry(password);
    // On a failed open the entry is neither read nor closed.
    if (r.open != Reader::Open::Ok) return r;
    QByteArray buf(chunk, Qt::Uninitialized);
    for (;;) {
        r.last = reader.read(buf.data(), chunk);
        // The loop stops on 0 or on -1, and either is kept in last for the caller to check.
        if (r.last <= 0) break;
        r.data.append(buf.constData(), r.last);
    }
    reader.closeEntry();
    return r;
}

// A wrong password is refused by its check byte, or (1 in 256) passes it and then fails on the data.
// Tries a few until one is refused by the check byte, so that path is always seen.
void expectWrongPasswordsRefused(Reader& reader)
{
    bool refusedByCheckByte = false;
    // Up to sixteen tries, so the chance that every one of them gets past the check byte is 1 in
    // 256 to the sixteenth.
    for (int i = 0; i < 16 && !refusedByCheckByte; ++i) {
        const ReadResult r = readCurrent(reader, "wrong" + QByteArray::number(i));
        if (r.open == Reader::Open::NeedsPassword) {
            refusedByCheckByte = true;
        } else {
            ASSERT_EQ(r.open, Reader::Open::Ok);
            // An empty entry has no data that could fail, so only an entry with bytes must end in
            // -1.
            if (reader.entry().size > 0) {
                EXPECT_EQ(r.last, -1) << "a wrong password gave data";
            }
        }
    }
    EXPECT_TRUE(refusedByCheckByte);
    // No password at all must be refused too, as NeedsPassword.
    EXPECT_EQ(reader.openEntry({}), Reader::Open::NeedsPassword);
}

struct Source {
    QString name;
    QByteArray content;
    QDateTime modified;
    qint64 slice = 0; // write in slices of this size (0: one write)
    // A write of zero bytes before the content, which the Writer must accept.
    bool zeroWrite = false;
};

void writeArchive(const QString& path, const QList<Source>& sources, const QByteArray& password, const QString& comment)
{
    Writer w;
    ASSERT_TRUE(w.open(path)) << w.errorText().toStdString();
    for (const Source& s : sources) {
        SCOPED_TRACE(s.name.toStdString());
        ASSERT_TRUE(w.openEntry(s.name, s.modified, s.content.size(), password, crcOf(s.content)))
            << w.errorText().toStdString();
        if (s.zeroWrite) {
            ASSERT_TRUE(w.write(s.content.constData(), 0));
        }
        // Without a slice the content goes in one write. Empty content gets no write at all
        // because the loop does not run, which sets the "empty" source apart from "zero-write".
        const qint64 slice = s.slice > 0 ? s.slice : std::max<qint64>(s.content.size(), 1);
        for (qint64 at = 0; at < s.content.size(); at += slice)
            ASSERT_TRUE(w.write(s.content.constData() + at, std::min(slice, s.content.size() - at)));
        ASSERT_TRUE(w.closeEntry()) << w.errorText().toStdString();
    }
    ASSERT_TRUE(w.close(comment)) << w.errorText().toStdString();
}

// Local time, since DOS dates carry no time zone.
QDateTime localTime(int y, int mo, int d, int h, int mi, int s) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s)); }

} // namespace

// ---------------------------------------------------------------------------------------------------

TEST(ZipCipher, RoundTripWithRandomHeader)
{
    EXPECT_EQ(crc32(0, "123456789", 9), 0xCBF43926u); // the CRC-32 check value

    const QByteArray plain = randomBytes(5000, 1);
    const quint32 crc = crcOf(plain);
    Cipher enc("pässword");
    // The header is made with the CRC, whose high byte is the check byte that checkHeader is given
    // below.
    const auto header = enc.makeHeader(crc);
    QByteArray data = plain;
    // encrypt works in place. A fresh Cipher with the same password goes through checkHeader
    // first, just as the encrypting one went through makeHeader, before its decrypt.
    enc.encrypt(reinterpret_cast<unsigned char*>(data.data()), size_t(data.size()));
    EXPECT_NE(data, plain);

    Cipher dec("pässword");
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
    // Seconds are stored halved, and values are clamped to the range 1980-01-01 00:00:00 to
    // 2107-12-31 23:59:58; an invalid QDateTime gets the lower end. For example, in 0x52CF6DAF the
    // date 0x52CF holds year 41 (2021), month 6, day 15, and the time 0x6DAF holds hour 13, minute
    // 45 and 15 two-second steps.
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
    // The other direction: the clamped ends come back as stored, and fields that make no date or
    // time give an invalid QDateTime.
    const Case cases[] = {
        { 0x52CF6DAFu, localTime(2021, 6, 15, 13, 45, 30) },
        { 0x00210000u, localTime(1980, 1, 1, 0, 0, 0) },
        { 0xFF9FBF7Du, localTime(2107, 12, 31, 23, 59, 58) },
        { 0x00000000u, QDateTime() }, // month and day 0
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
    // needsZip64 decides from the announced size alone. 4000000000 plus deflate's worst-case
    // growth and the header stays below 2^32, while 0xFFFFFFFE does not.
    const Case cases[] = {
        { 0, false },
        { 2 * 1024 * 1024, false },
        { 4000000000LL, false },          // deflate's bound and the header still fit
        { 0xFFFFFFFELL, true },           // the size fits, the compressed size may not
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
    // Text, random bytes that deflate cannot shrink and an empty file, kept under a folder; any
    // folder entry the tools add is skipped by the loop.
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
    // Each tool is run once deflating and once storing (-0, -mx0). dataDescriptor holds what the
    // test expects: data descriptors from Info-ZIP, none from 7-Zip.
    const Maker makers[] = {
        { QStringLiteral("zip"), { "-q", "-r", "-P", "secret", "a.zip", "files" }, true },
        { QStringLiteral("zip"), { "-q", "-r", "-0", "-P", "secret", "b.zip", "files" }, true },
        { QStringLiteral("7z"), { "a", "-tzip", "-psecret", "-mem=ZipCrypto", "c.zip", "files" }, false },
        { QStringLiteral("7z"), { "a", "-tzip", "-psecret", "-mem=ZipCrypto", "-mx0", "d.zip", "files" }, false },
    };
    for (const Maker& m : makers) {
        // The archive's name is the last argument but one in every command.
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
            if (e.isFolder()) continue;
            SCOPED_TRACE(e.name.toStdString());
            ASSERT_TRUE(files.contains(e.name));
            EXPECT_TRUE(e.encrypted());
            EXPECT_EQ(e.hasDataDescriptor(), m.dataDescriptor);
            methods.insert(e.method);

            const ReadResult r = readCurrent(reader, "secret");
            ASSERT_EQ(r.open, Reader::Open::Ok) << reader.errorText().toStdString();
            // The read must end with 0, a clean end, not -1.
            EXPECT_EQ(r.last, 0) << reader.errorText().toStdString();
            EXPECT_TRUE(r.data == files.value(e.name));
            // readCurrent closed the entry, so it can be opened again here with wrong passwords.
            expectWrongPasswordsRefused(reader);
            ++seen;
        }
        // seen counts only files, so a missing or doubled file makes it differ from three.
        EXPECT_EQ(seen, files.size());
        // contains only requires that some entry used the method: 0 (stored) for -0 and -mx0,
        // otherwise 8 (deflate).
        EXPECT_TRUE(methods.contains(m.args.contains("-0") || m.args.contains("-mx0") ? 0 : 8));
    }
}

// ---------------------------------------------------------------------------------------------------
// Our archives, checked by unzip, 7z and python.

namespace {

// The script's arguments are the path, the password and a wrong password. It prints the comment,
// testzip's result (None when every entry checks out) and each entry's name, date, flags, method
// and SHA-256. With a wrong password, it counts the non-empty entries whose read raises.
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
    // Second 31 becomes 30 in the archive, since DOS time counts in two-second steps.
    const QDateTime usual = localTime(2021, 6, 15, 13, 45, 31);
    // Exactly 1 MiB goes in 100000-byte writes (ten full writes and one of 48576), and 2 MiB plus
    // one in writes of 333333. Random data goes in 64 KiB writes, and there are two empty entries,
    // one of them with a zero-byte write.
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
    // Out-of-range dates come back clamped to the ends checked in ZipDates.
    auto expectedDate = [&](const QString& name) {
        if (name == QStringLiteral("old.txt")) return QJsonArray { 1980, 1, 1, 0, 0, 0 };
        if (name == QStringLiteral("future.txt")) return QJsonArray { 2107, 12, 31, 23, 59, 58 };
        return QJsonArray { 2021, 6, 15, 13, 45, 30 };
    };
    const QString comment = QStringLiteral("Created by Kavelin");

    // Everything runs twice, once without a password and once with one.
    for (const QByteArray& password : { QByteArray(), QByteArray("s3cret pw") }) {
        SCOPED_TRACE(password.isEmpty() ? "plain" : "with password");
        const QString dir = testsupport::freshFolder(QStringLiteral("zipw"));
        const QString archive = dir + QStringLiteral("/out.zip");
        writeArchive(archive, sources, password, comment);
        // writeArchive's ASSERTs end only that helper, so the test stops here if one of them
        // failed.
        if (HasFatalFailure()) return;

        QStringList unzipArgs { QStringLiteral("-t") };
        QStringList sevenArgs { QStringLiteral("t") };
        if (!password.isEmpty()) {
            // fromLatin1 serves here because the password is plain ASCII.
            unzipArgs << QStringLiteral("-P") << QString::fromLatin1(password);
            sevenArgs << QStringLiteral("-p") + QString::fromLatin1(password);
        }
        const ToolResult unzip = runTool(QStringLiteral("unzip"), unzipArgs << archive, dir);
        EXPECT_EQ(unzip.code, 0) << unzip.output.constData();
        EXPECT_TRUE(unzip.output.contains("No errors detected")) << unzip.output.constData();
        const ToolResult seven = runTool(QStringLiteral("7z"), sevenArgs << archive, dir);
        EXPECT_EQ(seven.code, 0) << seven.output.constData();
        EXPECT_TRUE(seven.output.contains("Everything is Ok")) << seven.output.constData();
        // 7z's report may not even mention a warning or an error.
        EXPECT_FALSE(seven.output.toLower().contains("warning")) << seven.output.constData();
        EXPECT_FALSE(seven.output.toLower().contains("error")) << seven.output.constData();

        const QJsonObject py = runPython(PythonCheck,
            { archive, QString::fromLatin1(password), password.isEmpty() ? QString() : QStringLiteral("not it") }, dir);
        EXPECT_EQ(py.value("comment").toString(), comment);
        EXPECT_TRUE(py.value("testzip").isNull()) << py.value("testzip").toString().toStdString();
        const QJsonArray entries = py.value("entries").toArray();
        ASSERT_EQ(entries.size(), sources.size());
        int nonEmpty = 0;
        for (int i = 0; i < sources.size(); ++i) {
            const Source& s = sources.at(i);
            SCOPED_TRACE(s.name.toStdString());
            const QJsonObject e = entries.at(i).toObject();
            EXPECT_EQ(e.value("name").toString(), s.name);
            EXPECT_EQ(e.value("sha").toString(), sha256(s.content));
            EXPECT_EQ(e.value("date").toArray(), expectedDate(s.name));
            // Every entry, the empty ones and the random data included, is deflated.
            EXPECT_EQ(e.value("method").toInt(), 8);
            const int flags = e.value("flags").toInt();
            // Flag bit 0x0001 marks encryption, and 0x0800 marks a UTF-8 name. The second bit must
            // be set exactly for names with a character above 0x7F, here only Übung/naïve.txt.
            EXPECT_EQ((flags & 0x0001) != 0, !password.isEmpty());
            const bool ascii = std::all_of(s.name.begin(), s.name.end(), [](QChar c) { return c.unicode() < 0x80; });
            EXPECT_EQ((flags & 0x0800) != 0, !ascii);
            // Python skips empty entries when it counts refusals, so only entries with content are
            // counted here.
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
            // 4099-byte reads, so the reads end at odd places inside the data.
            const ReadResult r = readCurrent(reader, password, 4099);
            ASSERT_EQ(r.open, Reader::Open::Ok) << reader.errorText().toStdString();
            EXPECT_EQ(r.last, 0) << reader.errorText().toStdString();
            EXPECT_TRUE(r.data == sources.at(i).content);
            if (!password.isEmpty()) expectWrongPasswordsRefused(reader);
        }
        // The reader must list exactly the written entries, in the written order.
        EXPECT_EQ(i, sources.size());

        if (!password.isEmpty()) {
            // Python must fail on every non-empty entry with "not it", and unzip and 7z must both
            // report failure.
            EXPECT_EQ(py.value("refused").toInt(), nonEmpty);
            const ToolResult badUnzip = runTool(QStringLiteral("unzip"), { "-t", "-P", "not it", archive }, dir);
            EXPECT_NE(badUnzip.code, 0) << badUnzip.output.constData();
            const ToolResult badSeven = runTool(QStringLiteral("7z"), { "t", "-pnot it", archive }, dir);
            EXPECT_NE(badSeven.code, 0) << badSeven.output.constData();
        }
    }
}

TEST(ZipWriter, Refusals)
{
    // Each case runs its steps on a fresh Writer and expects them to stop with false, with the
    // reason found in errorText.
    struct Case {
        const char* what;
        std::function<bool(Writer&)> steps; // false at the refused step
        const char* reason;
        bool sourceChanged; // the content is at fault, not the archive
    };
    const QDateTime now = QDateTime::currentDateTime();
    const Case cases[] = {
        { "more bytes than announced in one write",
            [&](Writer& w) { return w.openEntry("a", now, 10) && w.write("0123456789A", 11); }, "grew", true },
        { "more bytes than announced over two writes",
            [&](Writer& w) { return w.openEntry("a", now, 10) && w.write("012345", 6) && w.write("6789A", 5); }, "grew", true },
        { "encrypted content that differs from its CRC",
            [&](Writer& w) {
                // The CRC given ahead is "abc"'s, but the content written is "abd", so closeEntry
                // refuses it as changed.
                return w.openEntry("a", now, 3, "pw", crcOf("abc")) && w.write("abd", 3) && w.closeEntry();
            },
            "changed", true },
        { "a name of 65536 bytes",
            [&](Writer& w) { return w.openEntry(QString(65536, QLatin1Char('n')), now, 0); }, "65535", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString dir = testsupport::freshFolder(QStringLiteral("zipref"));
        Writer w;
        ASSERT_TRUE(w.open(dir + QStringLiteral("/out.zip")));
        EXPECT_FALSE(c.steps(w));
        EXPECT_TRUE(w.errorText().contains(QLatin1String(c.reason))) << w.errorText().toStdString();
        // sourceChanged is true for the first three cases, where the content broke its promise,
        // and false for the name, which the archive cannot hold.
        EXPECT_EQ(w.sourceChanged(), c.sourceChanged);
    }
}

TEST(ZipWriter, LongestNameIsAccepted)
{
    const QString dir = testsupport::freshFolder(QStringLiteral("ziplong"));
    // The longest name that fits the 16-bit length field, which python must read back whole.
    const QString name(65535, QLatin1Char('n'));
    writeArchive(dir + QStringLiteral("/out.zip"), { { name, "x", QDateTime::currentDateTime() } }, {}, {});
    const QJsonObject py = runPython(PythonCheck, { dir + QStringLiteral("/out.zip"), QString(), QString() }, dir);
    ASSERT_EQ(py.value("entries").toArray().size(), 1);
    EXPECT_EQ(py.value("entries").toArray().at(0).toObject().value("name").toString(), name);
}

TEST(ZipWriter, WritesIntoTheFileItWasGivenWhateverBecomesOfItsName)
{
    const QString dir = testsupport::freshFolder(QStringLiteral("zipfd"));
    const QString made = dir + QStringLiteral("/out.zip");
    const QString moved = dir + QStringLiteral("/moved.zip");
    const int fd = ::open(QFile::encodeName(made).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Between the creation and the writing, another program moves the file away and puts its own in its place.
    ASSERT_EQ(::rename(QFile::encodeName(made).constData(), QFile::encodeName(moved).constData()), 0);
    testsupport::writeFile(made, "someone else's");

    Writer w;
    // open(fd) writes through the descriptor, so the data follows the moved file and not the name.
    ASSERT_TRUE(w.open(fd)) << w.errorText().toStdString();
    ASSERT_TRUE(w.openEntry("a.txt", QDateTime::currentDateTime(), 5));
    ASSERT_TRUE(w.write("hello", 5));
    ASSERT_TRUE(w.close({})) << w.errorText().toStdString();

    // The file now under the old name is untouched, and the archive is complete under the new
    // name.
    EXPECT_EQ(testsupport::readFile(made), QByteArray("someone else's"));
    const ToolResult r = runTool(QStringLiteral("unzip"), { "-p", moved, "a.txt" }, dir);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output, QByteArray("hello"));
}

TEST(ZipWriter, AbandonedWriterWritesNoDirectory)
{
    const QString dir = testsupport::freshFolder(QStringLiteral("zipab"));
    const QString archive = dir + QStringLiteral("/out.zip");
    {
        // The Writer goes out of scope without close, after one entry's data.
        Writer w;
        ASSERT_TRUE(w.open(archive));
        ASSERT_TRUE(w.openEntry("a.txt", QDateTime::currentDateTime(), 5));
        ASSERT_TRUE(w.write("hello", 5));
    }
    Reader reader;
    // A Reader refuses the unfinished file, and so does unzip -t.
    EXPECT_FALSE(reader.open(archive)) << "an unfinished archive looks complete";
    EXPECT_NE(runTool(QStringLiteral("unzip"), { "-t", archive }, dir).code, 0);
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
    // The manifest has one key per archive, each holding the entries' names, raw name bytes in
    // hex, flags, method, CRC, sizes and SHA-256.
    const QJsonObject manifest = runPython(PythonArchives, { dir }, dir);
    ASSERT_EQ(manifest.size(), 2);

    // keys() comes back sorted, so seekable.zip is read before stream.zip, each with a Reader of
    // its own.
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
            // rawName holds the stored name bytes: UTF-8 when flag 0x0800 is set, otherwise code
            // page 437, which python encodes back for this comparison.
            EXPECT_EQ(QString::fromLatin1(e.rawName.toHex()), x.value("raw").toString());
            EXPECT_EQ(e.flags, x.value("flags").toInt());
            EXPECT_EQ(e.method, x.value("method").toInt());
            EXPECT_EQ(e.crc, quint32(x.value("crc").toDouble()));
            EXPECT_EQ(e.size, quint64(x.value("size").toDouble()));
            EXPECT_EQ(e.compressedSize, quint64(x.value("csize").toDouble()));
            // Exactly the names ending in a slash are folders, and python writes no links.
            EXPECT_EQ(e.isFolder(), e.name.endsWith(QLatin1Char('/')));
            EXPECT_FALSE(e.isSymLink());
            // 10007-byte reads; the folder entry too must end cleanly with 0.
            const ReadResult r = readCurrent(reader, {}, 10007);
            ASSERT_EQ(r.open, Reader::Open::Ok) << reader.errorText().toStdString();
            EXPECT_EQ(r.last, 0) << reader.errorText().toStdString();
            EXPECT_EQ(sha256(r.data), x.value("sha").toString());
        }
        EXPECT_EQ(i, expected.size());
    }

    // The cases are really there: UTF-8 flag, a code page 437 name, a folder, data descriptors.
    const QJsonArray seekable = manifest.value("seekable.zip").toArray();
    EXPECT_EQ(seekable.at(3).toObject().value("name").toString(), QStringLiteral("folder/"));
    EXPECT_EQ(seekable.at(4).toObject().value("flags").toInt() & 0x0800, 0x0800);
    EXPECT_EQ(seekable.at(5).toObject().value("flags").toInt() & 0x0800, 0);
    EXPECT_TRUE(seekable.at(5).toObject().value("name").toString().startsWith(QStringLiteral("Çüéâ")));
    // Bit 0x0008 marks a data descriptor, and python wrote one for each entry of the unseekable
    // stream.
    for (const QJsonValue& v : manifest.value("stream.zip").toArray())
        EXPECT_EQ(v.toObject().value("flags").toInt() & 0x0008, 0x0008);
}

TEST(ZipReader, SymbolicLinkFromInfoZip)
{
    const QString dir = testsupport::freshFolder(QStringLiteral("ziplink"));
    testsupport::writeFile(dir + QStringLiteral("/target.txt"), "the target\n");
    ASSERT_EQ(::symlink("target.txt", QFile::encodeName(dir + QStringLiteral("/link")).constData()), 0);
    // -y stores the link itself, with the target's path as its data, rather than the file it
    // points to.
    const ToolResult made = runTool(QStringLiteral("zip"), { "-q", "-y", "links.zip", "link", "target.txt" }, dir);
    ASSERT_EQ(made.code, 0) << made.output.constData();

    Reader reader;
    ASSERT_TRUE(reader.open(dir + QStringLiteral("/links.zip")));
    QMap<QString, bool> links;
    for (bool more = reader.first(); more; more = reader.next()) {
        links[reader.entry().name] = reader.entry().isSymLink();
        if (reader.entry().isSymLink()) {
            EXPECT_EQ(readCurrent(reader, {}).data, QByteArray("target.txt"));
        }
    }
    // Only the link counts as a link, not the file it names.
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
    runPython(PythonSingle, { dir + QStringLiteral("/stored.zip"), QStringLiteral("stored") }, dir);
    runPython(PythonSingle, { dir + QStringLiteral("/deflated.zip"), QStringLiteral("deflated") }, dir);
    const QByteArray stored = testsupport::readFile(dir + QStringLiteral("/stored.zip"));
    const QByteArray deflated = testsupport::readFile(dir + QStringLiteral("/deflated.zip"));
    ASSERT_TRUE(stored.startsWith("PK\x03\x04") && deflated.startsWith("PK\x03\x04"));
    // The data starts after the 30 bytes of the fixed local header and the 7 bytes of "odd.bin".
    const qsizetype dataAt = 30 + 7; // local header, "odd.bin", no extra field

    // The method is patched in both the local header (offset 8) and the central directory record
    // (offset 10), so both records agree and only the method is wrong.
    auto withMethod = [](QByteArray b, quint16 method) {
        qToLittleEndian<quint16>(method, b.data() + 8);
        qToLittleEndian<quint16>(method, b.data() + b.indexOf("PK\x01\x02") + 10);
        return b;
    };
    // Byte 20 of the data is XORed with 0x55; for stored and deflated data alike, the read must
    // then end in -1.
    auto flipped = [&](QByteArray b) {
        b[dataAt + 20] = char(b[dataAt + 20] ^ 0x55);
        return b;
    };
    // Both compressed sizes (local offset 18, central offset 20) are set to 0x7FFF0000, far past
    // the end of the file.
    auto beyondTheEnd = [](QByteArray b) {
        qToLittleEndian<quint32>(0x7FFF0000u, b.data() + 18);
        qToLittleEndian<quint32>(0x7FFF0000u, b.data() + b.indexOf("PK\x01\x02") + 20);
        return b;
    };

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
        { "data beyond the end of the archive", beyondTheEnd(stored), Damaged },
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
            continue;
        }
        ASSERT_TRUE(reader.open(path));
        ASSERT_TRUE(reader.first());
        // Each case is opened without a password, and its outcome says what openEntry and read
        // must give.
        const ReadResult r = readCurrent(reader, {});
        switch (c.outcome) {
        case Unsupported:
            EXPECT_EQ(r.open, Reader::Open::Unsupported);
            break;
        case Damaged:
            EXPECT_EQ(r.open, Reader::Open::Damaged);
            break;
        // ReadFails: the entry opens, then the read ends with -1.
        default:
            EXPECT_EQ(r.open, Reader::Open::Ok);
            EXPECT_EQ(r.last, -1);
            break;
        }
        // Every case that opened leaves an error text, whichever way it failed.
        EXPECT_FALSE(reader.errorText().isEmpty());
    }

    Reader reader;
    // A file that does not exist is not opened either.
    EXPECT_FALSE(reader.open(dir + QStringLiteral("/missing.zip")));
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
    // The second central directory record is found by searching again from just after the first.
    const qsizetype second = broken.indexOf("PK\x01\x02", broken.indexOf("PK\x01\x02") + 1);
    ASSERT_GT(second, 0);
    // Its signature becomes PK\x01\x09, so the reader cannot take it for a directory record.
    broken[second + 3] = '\x09';

    for (const auto& [bytes, damaged] : { std::pair { whole, false }, std::pair { broken, true } }) {
        SCOPED_TRACE(damaged);
        Reader reader;
        ASSERT_TRUE(reader.open(testsupport::writeFile(dir + QStringLiteral("/case.zip"), bytes)));
        ASSERT_TRUE(reader.first());
        // The first entry comes without trouble, so the damage only shows when next() reaches the
        // second.
        EXPECT_FALSE(reader.directoryDamaged());
        EXPECT_EQ(reader.next(), !damaged);
        if (!damaged) {
            EXPECT_FALSE(reader.next());
        }
        // directoryDamaged tells a broken record apart from the plain end of the list: false after
        // the last entry of the whole archive, true after the broken one.
        EXPECT_EQ(reader.directoryDamaged(), damaged);
    }
}

TEST(ZipThreads, WritersAndReadersSideBySide)
{
    const QString dir = testsupport::freshFolder(QStringLiteral("zipthr"));
    // Four threads, every odd one using a password; each writes its own file and reads it back.
    constexpr int Threads = 4;
    const QByteArray content = textBytes(1500000);
    struct Outcome {
        bool written = false;
        QByteArray read;
    };
    // One slot per thread, made before any thread starts, so no two threads write to the same
    // slot.
    std::vector<Outcome> outcomes(Threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t) {
        workers.emplace_back([&, t] {
            const QString path = dir + QStringLiteral("/t%1.zip").arg(t);
            const QByteArray password = t % 2 ? QByteArray("pw") : QByteArray();
            Writer w;
            // QDateTime() is invalid, which the date tests show is stored as 1980-01-01.
            outcomes[t].written = w.open(path) && w.openEntry(QStringLiteral("c.txt"), QDateTime(), content.size(), password, crcOf(content))
                && w.write(content.constData(), content.size()) && w.closeEntry() && w.close({});
            Reader r;
            if (r.open(path) && r.first()) {
                const ReadResult rr = readCurrent(r, password);
                // Data is kept only after a clean end, so a failed read shows as a mismatch below.
                if (rr.last == 0) outcomes[t].read = rr.data;
            }
        });
    }
    // All threads are joined before any check reads their slots.
    for (std::thread& w : workers)
        w.join();
    for (int t = 0; t < Threads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(outcomes[t].written);
        EXPECT_TRUE(outcomes[t].read == content);
    }
}
