// The preferences file: its exact bytes, what survives a save and a load, and what a damaged or foreign
// file does to the next start.
#include "PreferencesFiles.h"
#include "TestEnv.h"
#include "core/Preferences.h"
#include "core/Runtime.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtEndian>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace prefsfiles;

// Saves a fresh Preferences with only the language set and compares the whole file with a
// hand-built 77-byte image, so any change of field order, width or byte order shows as a
// difference in the hex dump.
TEST(Preferences, DefaultFileIsTheDocumentedSeventySevenBytes)
{
    const QByteArray expected = QByteArray::fromHex(
        "1f 4b6176656c696e20507265666572656e6365732056657273696f6e20332e31" // "Kavelin Preferences
                                                                            // Version 3.1"
        "01000000" // start count 1
        "05 303120656e" // "01 en"
        "01" // auto quit
        "02000000" // archives 2
        "01 01 01" // move to trash, show files after, search for updates
        "000000f8e8f22cc2" // -62167219200.0, little-endian double
        "00 00 00000000" // reserved booleans and integer
        "01" // sound effects
        "ffffffff" // empty reserved list: index of last entry -1
        "00000000 00000000"); // window width and height
    // Guards the expected image itself: a field added to or dropped from the literal changes the
    // count, and the test stops before comparing.
    ASSERT_EQ(expected.size(), 77);

    // The folder does not exist yet: the first save of a new user must create it.
    const QString file
        = freshFolder(QStringLiteral("prefs")) + QStringLiteral("/missing/folder/Kavelin Preferences");
    core::Preferences p(file);
    p.language = QStringLiteral("01 en");
    // A fresh object holds start count 1 and the save writes it unchanged; the count is raised
    // only when a file is loaded, as the round-trip test shows.
    ASSERT_TRUE(p.save());
    // Hex strings with spaces make a failure print readable bytes rather than raw binary.
    EXPECT_EQ(readFile(file).toHex(' '), expected.toHex(' '));
}

TEST(Preferences, FileLivesInTheConfigFolderUnderTheAppName)
{
    const core::Preferences p;
    // The expected path is built from XDG_CONFIG_HOME itself, so the check holds for whatever
    // folder the environment sets there.
    EXPECT_EQ(p.preferencesFile(),
        qEnvironmentVariable("XDG_CONFIG_HOME") + QLatin1Char('/') + core::appName()
            + QStringLiteral(" Preferences"));
}

TEST(Preferences, ConstructorTouchesNoFileAndLoadWithoutFileKeepsDefaults)
{
    const QString file = prefsPath();
    core::Preferences p(file);
    expectDefaults(p, "constructed");
    p.load();
    expectDefaults(p, "loaded without a file");
    // Neither the constructor nor a load that finds no file may create the file.
    EXPECT_FALSE(QFile::exists(file));
}

TEST(Preferences, AResetLoadKeepsTheDefaultsAndLeavesTheFileAlone)
{
    const QString file = writeFile(prefsPath(), customFile());
    core::Preferences p(file);
    p.language = QStringLiteral("02 de");
    // load(true) puts every field back to its default, undoing the changed language, without
    // taking values from the file, whose bytes stay as they were written.
    p.load(true);
    expectDefaults(p, "reset");
    EXPECT_EQ(readFile(file), customFile());
}

TEST(Preferences, LoadReadsEveryFieldInFileOrder)
{
    const QString file = writeFile(prefsPath(), customFile());
    core::Preferences p(file);
    p.load();
    EXPECT_EQ(p.applicationStartCount, 42);
    EXPECT_EQ(p.language, QStringLiteral("02 de"));
    EXPECT_FALSE(p.autoQuit);
    // archives is an enumeration, cast so that the raw number read from the file is compared.
    EXPECT_EQ(static_cast<qint64>(p.archives), 3);
    EXPECT_FALSE(p.movePartsToTrash);
    EXPECT_FALSE(p.showFilesAfter);
    EXPECT_FALSE(p.searchForUpdates);
    // Exact comparison of doubles: the eight bytes are copied bit for bit, so the value must come
    // back unrounded.
    EXPECT_EQ(p.lastNewsDate, 1700000000.5);
    EXPECT_TRUE(p.reserved1);
    EXPECT_TRUE(p.reserved2);
    EXPECT_EQ(p.reserved3, -7);
    EXPECT_FALSE(p.soundEffects);
    EXPECT_EQ(p.reservedList, QStringList({ QStringLiteral("first"), QStringLiteral("zweite Ä") }));
    EXPECT_EQ(p.windowMenuWindowWidth, 800);
    EXPECT_EQ(p.windowMenuWindowHeight, 600);
}

TEST(Preferences, SaveAndLoadRoundTripCountsTheStart)
{
    const QString file = prefsPath();
    core::Preferences first(file);
    // Non-ASCII text checks that the language survives as UTF-8, the encoding whose size the
    // length byte records.
    first.language = QStringLiteral("Zürich ✓");
    first.autoQuit = false;
    first.archives = core::ArchivesPreference::Keep;
    first.movePartsToTrash = false;
    first.showFilesAfter = false;
    first.searchForUpdates = false;
    first.lastNewsDate = 1234567.25;
    first.reserved1 = true;
    first.reserved3 = 99;
    first.soundEffects = false;
    // The list holds an empty string and is out of order, so the load must keep the empty entry
    // and the order as written.
    first.reservedList = { QStringLiteral("c"), QString(), QStringLiteral("a"), QStringLiteral("b ü") };
    first.windowMenuWindowWidth = 1024;
    first.windowMenuWindowHeight = 768;
    ASSERT_TRUE(first.save());

    core::Preferences second(file);
    second.load();
    // first saved its default count 1, and the load adds one, so the second start sees 2.
    EXPECT_EQ(second.applicationStartCount, 2);
    EXPECT_EQ(second.language, first.language);
    EXPECT_EQ(second.autoQuit, false);
    EXPECT_EQ(static_cast<qint64>(second.archives), 0);
    EXPECT_EQ(second.movePartsToTrash, false);
    EXPECT_EQ(second.showFilesAfter, false);
    EXPECT_EQ(second.searchForUpdates, false);
    EXPECT_EQ(second.lastNewsDate, 1234567.25);
    EXPECT_TRUE(second.reserved1);
    // reserved2 was never set, so its default false is what comes back.
    EXPECT_FALSE(second.reserved2);
    EXPECT_EQ(second.reserved3, 99);
    EXPECT_FALSE(second.soundEffects);
    EXPECT_EQ(second.reservedList, first.reservedList);
    EXPECT_EQ(second.windowMenuWindowWidth, 1024);
    EXPECT_EQ(second.windowMenuWindowHeight, 768);

    // The third start sees 3, which is when the news check begins.
    ASSERT_TRUE(second.save());
    core::Preferences third(file);
    third.load();
    EXPECT_EQ(third.applicationStartCount, 3);
}

TEST(Preferences, WideIntegersKeepTheirLowThirtyTwoBitsSignExtended)
{
    struct Case {
        qint64 stored;
        qint64 loaded;
    };
    // Each value is cut to its low 32 bits and read back as a signed integer: 0x100000005 keeps 5,
    // 0x80000000 becomes -2147483648, -2147483649 is 0xFFFFFFFF7FFFFFFF whose low half 0x7FFFFFFF
    // gives 2147483647, and the 64-bit minimum has all-zero low bits, giving 0.
    const Case cases[] = {
        { 0x100000005LL, 5 },
        { 0x7FFFFFFFLL, 2147483647 },
        { 0x80000000LL, -2147483648LL },
        { 0xFFFFFFFFLL, -1 },
        { -1, -1 },
        { -2147483649LL, 2147483647 },
        { std::numeric_limits<qint64>::min(), 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const QString file = prefsPath();
        core::Preferences p(file);
        // The raw number goes into the enumeration unchanged, so the file format, not the
        // enumerators, is what is tested.
        p.archives = static_cast<core::ArchivesPreference>(c.stored);
        p.windowMenuWindowWidth = c.stored;
        p.windowMenuWindowHeight = c.stored;
        p.reserved3 = c.stored;
        ASSERT_TRUE(p.save());
        core::Preferences q(file);
        q.load();
        EXPECT_EQ(static_cast<qint64>(q.archives), c.loaded);
        EXPECT_EQ(q.windowMenuWindowWidth, c.loaded);
        EXPECT_EQ(q.windowMenuWindowHeight, c.loaded);
        EXPECT_EQ(q.reserved3, c.loaded);
    }

    // The count is widened before it is incremented, so the largest stored count does not wrap.
    const QString file = prefsPath();
    core::Preferences p(file);
    p.applicationStartCount = 0x7FFFFFFF;
    ASSERT_TRUE(p.save());
    core::Preferences q(file);
    q.load();
    // 2147483647 + 1 is summed in 64 bits; a 32-bit sum would give -2147483648.
    EXPECT_EQ(q.applicationStartCount, 2147483648LL);
}

TEST(Preferences, LongTextsAreCutAtACharacterBoundary)
{
    struct Case {
        const char* name;
        QString language;
        QString expected;
    };
    const QString euro(100, QChar(0x20AC)); // three bytes each
    QString clefs; // four bytes each
    for (int i = 0; i < 75; ++i)
        clefs += QString::fromUtf8("\xF0\x9D\x84\x9E");
    // The cut keeps at most 255 bytes: "a" plus euros is 1 + 3 × 84 = 253, where an 85th would
    // reach 256; "ab" plus clefs is 2 + 4 × 63 = 254, where a 64th would reach 258, and each clef
    // is two UTF-16 units, hence left(2 * 63); exactly 255 bytes is kept whole.
    const Case cases[] = {
        { "ascii", QString(300, QLatin1Char('x')), QString(255, QLatin1Char('x')) },
        { "three-byte characters", QStringLiteral("a") + euro, QStringLiteral("a") + euro.left(84) },
        { "four-byte characters", QStringLiteral("ab") + clefs, QStringLiteral("ab") + clefs.left(2 * 63) },
        { "exactly 255 bytes", QString(255, QLatin1Char('y')), QString(255, QLatin1Char('y')) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = prefsPath();
        core::Preferences p(file);
        p.language = c.language;
        // The list entry gets the same text, so list entries are checked against the same cut.
        p.reservedList = { c.language };
        ASSERT_TRUE(p.save());
        // The language's length byte follows the version line (32 bytes) and the start count (4).
        const QByteArray bytes = readFile(file);
        ASSERT_GT(bytes.size(), 36);
        // The length byte holds the cut text's UTF-8 size: 255, 253, 254 and 255 for the four
        // cases.
        EXPECT_EQ(static_cast<quint8>(bytes.at(36)), c.expected.toUtf8().size());
        core::Preferences q(file);
        q.load();
        EXPECT_EQ(q.language, c.expected);
        EXPECT_EQ(q.reservedList, QStringList { c.expected });
    }
}

TEST(Preferences, DamagedOrForeignFilesGiveAllDefaults)
{
    const QByteArray good = customFile();
    // Offset of the reserved list's count: everything after it is the two entries and the two sizes.
    const int listCount = good.size() - 4 - 4 - (1 + 5) - (1 + 9) - 4;

    // The count holds the index of the last entry, 1 for the two entries here, so 2 asks for a
    // third entry that is not there and -2 lies below the empty list's -1.
    auto withCount = [&](qint32 n) {
        QByteArray b = good;
        qToLittleEndian(n, b.data() + listCount);
        return b;
    };
    auto withDate = [&](double d) {
        QByteArray b = good;
        // 32 for the version line, 4 for the start count, 6 for the language (length byte plus "02
        // de"), 1 for auto quit, 4 for archives and 3 booleans: the date starts at byte 50.
        const int dateAt = 32 + 4 + 6 + 1 + 4 + 3;
        quint64 bits;
        // memcpy moves the double's bits into an integer without breaking aliasing rules, so they
        // can be written little-endian like the file's other numbers.
        std::memcpy(&bits, &d, sizeof bits);
        qToLittleEndian(bits, b.data() + dateAt);
        return b;
    };
    QByteArray random(4096, '\0');
    // A fixed seed gives the same random bytes on every run, so a failure can be reproduced.
    QRandomGenerator gen(20240611);
    for (char& ch : random)
        ch = static_cast<char>(gen.bounded(256));
    // Keeping the good version line sends the random bytes past the version check and into the
    // field reads.
    QByteArray randomAfterVersion = good.left(32) + random;

    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // The version line must match exactly, case included; a file over 1 MiB is refused even though
    // its first bytes are good.
    QList<Case> cases = {
        { "empty", QByteArray() },
        { "other version", QByteArray(good).replace("Version 3.1", "Version 3.0") },
        { "version line in other case", QByteArray(good).replace("Kavelin", "kavelin") },
        { "list count -2", withCount(-2) },
        { "list count huge", withCount(0x7FFFFFFF) },
        { "list count one too many", withCount(2) },
        { "NaN date", withDate(std::numeric_limits<double>::quiet_NaN()) },
        { "infinite date", withDate(-std::numeric_limits<double>::infinity()) },
        { "random bytes", random },
        { "random bytes after a good version line", randomAfterVersion },
        { "larger than 1 MiB", good + QByteArray(1024 * 1024, '\0') },
    };
    // A file cut short anywhere, even in its last byte, must never leave some fields read.
    for (int n = 1; n < good.size(); ++n)
        cases.append({ "cut short", good.left(n) });

    // The good file itself loads, so each case fails for its own damage.
    {
        core::Preferences p(writeFile(prefsPath(), good));
        p.load();
        ASSERT_EQ(p.applicationStartCount, 42);
    }
    // std::as_const keeps the range-for from detaching the QList.
    for (const Case& c : std::as_const(cases)) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << c.bytes.size() << " bytes");
        const QString file = writeFile(prefsPath(), c.bytes);
        core::Preferences p(file);
        p.load();
        expectDefaults(p, c.name);
        // Left alone until quit, when it is overwritten.
        EXPECT_EQ(readFile(file), c.bytes);
    }
}

TEST(Preferences, AFolderInPlaceOfTheFileGivesDefaults)
{
    const QString file = prefsPath();
    // The preferences path itself becomes a folder, so opening it as a file fails.
    ASSERT_TRUE(QDir().mkpath(file));
    core::Preferences p(file);
    p.load();
    expectDefaults(p, "folder");
}

TEST(Preferences, OnlyARegularFileIsReadAndNothingElseHoldsUpTheStart)
{
    enum Kind { Fifo, LinkToFifo, Device, LinkToFile };
    const struct {
        const char* name;
        Kind kind;
        // 42 is customFile's count, read only when the link leads to a regular file.
        qint64 startCount; // 1: the defaults
    } cases[] = {
        { "a FIFO", Fifo, 1 },
        { "a link to a FIFO", LinkToFifo, 1 },
        { "a link to a device", Device, 1 },
        { "a link to a good file", LinkToFile, 42 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = prefsPath();
        const QByteArray native = QFile::encodeName(file);
        const QByteArray fifo = native + ".fifo";
        switch (c.kind) {
        case Fifo:
            ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
            break;
        case LinkToFifo:
            ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
            ASSERT_EQ(::symlink(fifo.constData(), native.constData()), 0);
            break;
        case Device:
            // /dev/zero would yield zero bytes without end to a reader that does not check the
            // file's kind.
            ASSERT_EQ(::symlink("/dev/zero", native.constData()), 0);
            break;
        case LinkToFile:
            writeFile(file + QStringLiteral(".real"), customFile());
            ASSERT_EQ(
                ::symlink(QFile::encodeName(file + QStringLiteral(".real")).constData(), native.constData()),
                0);
            break;
        }
        // A load that waits for a writer is freed by one that never writes, so the test reports it
        // rather than hanging.
        std::mutex m;
        std::condition_variable cv;
        bool loaded = false;
        bool freed = false;
        // Waits up to ten seconds for the load; if it has not ended, opening the FIFO for writing
        // without blocking releases a reader stuck in its open, and the immediate close gives that
        // reader end of file.
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(m);
            // The predicate also covers a notify sent before the wait began, and spurious
            // wake-ups.
            if (cv.wait_for(lock, std::chrono::seconds(10), [&] { return loaded; })) return;
            freed = true;
            ::close(::open(c.kind == Fifo ? native.constData() : fifo.constData(), O_WRONLY | O_NONBLOCK));
        });
        core::Preferences p(file);
        p.load();
        {
            std::lock_guard<std::mutex> lock(m);
            loaded = true;
        }
        cv.notify_all();
        // Joining first means freed is read only after the watchdog has finished writing it.
        watchdog.join();
        EXPECT_FALSE(freed) << "the load waited for a writer";
        EXPECT_EQ(p.applicationStartCount, c.startCount);
    }
}
