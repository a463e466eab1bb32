// Free names, size texts, folder deletion and the backward search they rest on.
#include "LanguageGuard.h"
#include "TestEnv.h"
#include "core/ByteText.h"
#include "core/FreeNames.h"
#include "core/Multilingual.h"
#include "core/NameDisplay.h"
#include "core/StringUtils.h"
#include "platform/Files.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::Item;
using testsupport::freshFolder;
using testsupport::writeFile;

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

bool lexists(const QString& path)
{
    struct stat st;
    return ::lstat(native(path).constData(), &st) == 0;
}

void makeLink(const QString& target, const QString& link)
{
    ASSERT_EQ(::symlink(native(target).constData(), native(link).constData()), 0) << link.toStdString();
}

void makeFolder(const QString& path)
{
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Counting rule

TEST(NameCounting, LastWordCountsOnlyWhenItIsPlainDigits)
{
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        { "a", "a 1" },
        { "a 1", "a 2" },
        { "a 9", "a 10" },
        { "Report 7", "Report 8" },
        { "Report 2019", "Report 2020" },
        { "a b", "a b 1" },
        { "a b 41", "a b 42" },
        { "a 007", "a 8" }, // the number, not its spelling, is counted on
        { "a 1.5", "a 1.5 1" }, // a decimal point makes it part of the name
        { "a -3", "a -3 1" },
        { "a +3", "a +3 1" },
        { "a 1e3", "a 1e3 1" },
        { "a 0x1F", "a 0x1F 1" },
        { "7", "7 1" }, // no blank: a bare number is a name of its own
        { "a\t7", "a\t7 1" }, // only the blank separates words
        { "a ", "a  1" }, // an empty last word is no number
        { "", " 1" },
        { "x 999999999999999999", "x 1000000000000000000" }, // 18 digits: still a counter
        { "x 1234567890123456789", "x 1234567890123456789 1" }, // 19 digits would not survive the +1
        { "x 99999999999999999999", "x 99999999999999999999 1" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::addOneToFileName(QString::fromUtf8(c.name)), QString::fromUtf8(c.expected))
            << "name: \"" << c.name << "\"";

    // Digits of other scripts are letters as far as file names go.
    const QString arabic = QStringLiteral("a \u0661\u0662");
    EXPECT_EQ(core::addOneToFileName(arabic), arabic + QStringLiteral(" 1"));
    const QString fullWidth = QStringLiteral("a \uFF13");
    EXPECT_EQ(core::addOneToFileName(fullWidth), fullWidth + QStringLiteral(" 1"));
}

// ---------------------------------------------------------------------------------------------------------
// Free names in a real folder

class NameFree : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = freshFolder(QStringLiteral("names"));
        folder = platform::Item(dir);
        for (const char* file : { "movie.tar.gz", "Report 2019.pdf", "setup 3.1.dmg", "setup 3.1 1.dmg",
                 "README", "backup.zip", ".hidden" })
            writeFile(dir + QLatin1Char('/') + QString::fromUtf8(file), "x");
        for (const char* sub : { "notes.old", "Folder 1", "Folder 2", "a" })
            makeFolder(dir + QLatin1Char('/') + QString::fromUtf8(sub));
        writeFile(dir + QStringLiteral("/a/b"), "x");
        // A link whose target is gone still occupies its name: creating over it would fail.
        makeLink(dir + QStringLiteral("/nowhere"), dir + QStringLiteral("/link.txt"));
    }

    QString dir;
    platform::Item folder;
};

TEST_F(NameFree, FileNameCountsBeforeTheFirstDot)
{
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        { "fresh.txt", "fresh.txt" },
        { "movie.tar.gz", "movie 1.tar.gz" },
        { "Report 2019.pdf", "Report 2020.pdf" },
        { "link.txt", "link 1.txt" }, // dangling link is taken
        { "README", "README 1" },
        { "notes.old", "notes 1.old" }, // a folder takes the name as much as a file does
        { "Folder 1", "Folder 3" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::uniqueFileName(QString::fromUtf8(c.name), folder), QString::fromUtf8(c.expected))
            << "name: " << c.name;
}

TEST_F(NameFree, FolderNameCountsAtTheEnd)
{
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        { "fresh", "fresh" },
        { "notes.old", "notes.old 1" },
        { "Folder 1", "Folder 3" },
        { "movie.tar.gz", "movie.tar.gz 1" },
        { "link.txt", "link.txt 1" },
        { ".hidden", ".hidden 1" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::uniqueFolderName(QString::fromUtf8(c.name), folder), QString::fromUtf8(c.expected))
            << "name: " << c.name;
}

TEST_F(NameFree, NotUsedNameCountsBeforeTheLastDotAndKeepsExtensionRules)
{
    const struct {
        const char* name;
        const char* extension;
        const char* expected;
    } cases[] = {
        { "setup 3.1.dmg", "", "setup 3.1 2.dmg" }, // "setup 3.1 1.dmg" is taken as well
        { "movie.tar.gz", "", "movie.tar 1.gz" },
        { "link.txt", "", "link 1.txt" },
        { "fresh.txt", "", "fresh.txt" },
        { "fresh.txt", "zip", "fresh.zip" }, // a given extension replaces the own one
        { "backup.tar", "zip", "backup 1.zip" }, // ... and the replaced name is what must be free
        { "fresh", "zip", "fresh" }, // no own extension: none is added
        { "README", "zip", "README 1" },
        { "README", "", "README 1" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::notUsedName(QString::fromUtf8(c.name), folder, QString::fromUtf8(c.extension)),
            QString::fromUtf8(c.expected))
            << "name: " << c.name << " extension: " << c.extension;
}

TEST_F(NameFree, NameThatCannotBeAnItemIsAnsweredAsGiven)
{
    // "a/b" exists below the folder, but it is no name of an item in the folder; counting on would only
    // hide the caller's mistake. A name longer than the file system allows can never clash either.
    const QString slashed = QStringLiteral("a/b");
    const QString tooLong = QString(256, QLatin1Char('x'));
    const QString tooLongUtf8 = QString(128, QChar(0x00E9)); // 256 bytes encoded
    for (const QString& name : { slashed, tooLong, tooLongUtf8 }) {
        EXPECT_EQ(core::uniqueFileName(name, folder), name);
        EXPECT_EQ(core::uniqueFolderName(name, folder), name);
        EXPECT_EQ(core::notUsedName(name, folder, QString()), name);
    }
    // At the limit the name is real and is counted on.
    const QString longest = QString(255, QLatin1Char('y'));
    writeFile(dir + QLatin1Char('/') + longest, "x");
    EXPECT_EQ(core::uniqueFolderName(longest, folder), longest + QStringLiteral(" 1"));
}

TEST_F(NameFree, ItemsOfAnotherFolderDoNotCount)
{
    const platform::Item other(freshFolder(QStringLiteral("empty")));
    EXPECT_EQ(core::uniqueFileName(QStringLiteral("movie.tar.gz"), other), QStringLiteral("movie.tar.gz"));
    EXPECT_EQ(core::uniqueFolderName(QStringLiteral("Folder 1"), other), QStringLiteral("Folder 1"));
    EXPECT_EQ(
        core::notUsedName(QStringLiteral("README"), other, QStringLiteral("zip")), QStringLiteral("README"));
}

TEST_F(NameFree, SearchesGoOnWhereTheLastOneStoppedAndStopWhenAsked)
{
    // Every name handed out is then taken, as a step unpacking entries of one name takes them: with the
    // memo each search tests about one name, without it the n-th tests n.
    constexpr int Count = 3000;
    core::FreeNameMemo memo;
    for (int i = 0; i < Count; ++i) {
        const QString name = core::uniqueFileName(QStringLiteral("same.txt"), folder, { nullptr, &memo });
        ASSERT_EQ(name, i == 0 ? QStringLiteral("same.txt") : QStringLiteral("same %1.txt").arg(i));
        writeFile(dir + QLatin1Char('/') + name, "x");
    }
    EXPECT_LE(memo.lookups, 2 * Count);
    // The memo is kept per folder and per name: another name, or another folder, starts afresh.
    EXPECT_EQ(core::uniqueFileName(QStringLiteral("movie.tar.gz"), folder, { nullptr, &memo }),
        QStringLiteral("movie 1.tar.gz"));
    EXPECT_EQ(
        core::uniqueFileName(QStringLiteral("same.txt"), platform::Item(freshFolder()), { nullptr, &memo }),
        QStringLiteral("same.txt"));
    EXPECT_EQ(core::uniqueFolderName(QStringLiteral("same.txt"), folder, { nullptr, &memo }),
        QStringLiteral("same.txt 1"));

    // A stopped step gets no name, and no name is tested for it.
    const std::atomic<bool> stop { true };
    core::FreeNameMemo stopped;
    EXPECT_EQ(core::uniqueFileName(QStringLiteral("same.txt"), folder, { &stop, &stopped }), QString());
    EXPECT_EQ(core::uniqueFolderName(QStringLiteral("Folder 1"), folder, { &stop, &stopped }), QString());
    EXPECT_EQ(stopped.lookups, 0);
}

TEST_F(NameFree, NulInTheFolderPathCountsNothingAsTaken)
{
    // The path would end at the NUL, where "a" is a folder that holds "b": the old search found every
    // candidate taken there and counted on for ever.
    const platform::Item cut(dir + QStringLiteral("/a") + QChar(0) + QStringLiteral("x"));
    EXPECT_EQ(core::uniqueFileName(QStringLiteral("b"), cut), QStringLiteral("b"));
    EXPECT_EQ(core::uniqueFolderName(QStringLiteral("b"), cut), QStringLiteral("b"));
}

TEST_F(NameFree, NamesInAFolderHeldOpenAreLookedUpThere)
{
    // The folder is renamed after it was opened: its descriptor still answers for it, and a link in it
    // holds its name like anything else.
    const int fd = ::open(native(dir).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::rename(native(dir).constData(), native(dir + QStringLiteral(".moved")).constData()), 0);
    core::FreeNameMemo memo;
    EXPECT_EQ(
        core::uniqueFileNameAt(fd, QStringLiteral("k"), QStringLiteral("movie.tar.gz"), { nullptr, &memo }),
        QStringLiteral("movie 1.tar.gz"));
    EXPECT_EQ(core::uniqueFileNameAt(fd, QStringLiteral("k"), QStringLiteral("link.txt")),
        QStringLiteral("link 1.txt"));
    EXPECT_EQ(core::uniqueFolderNameAt(fd, QStringLiteral("k"), QStringLiteral("Folder 1")),
        QStringLiteral("Folder 3"));
    EXPECT_EQ(
        core::uniqueFolderNameAt(fd, QStringLiteral("k"), QStringLiteral("fresh")), QStringLiteral("fresh"));
    ::close(fd);
    ASSERT_EQ(::rename(native(dir + QStringLiteral(".moved")).constData(), native(dir).constData()), 0);
}

// ---------------------------------------------------------------------------------------------------------
// Names in messages

TEST(NameDisplay, ControlCharactersAreEscapedAndLongNamesCut)
{
    const struct {
        QString name;
        QString shown;
    } cases[] = {
        { QStringLiteral("plain name.txt"), QStringLiteral("plain name.txt") },
        { QStringLiteral("Ünïcødé ✓ 😀.txt"), QStringLiteral("Ünïcødé ✓ 😀.txt") },
        { QStringLiteral("a\\b.txt"), QStringLiteral("a\\b.txt") }, // a backslash is a character like others
        { QStringLiteral("two\nlines"), QStringLiteral("two\\nlines") },
        { QStringLiteral("cr\rtab\tbell\x07"), QStringLiteral("cr\\rtab\\tbell\\x07") },
        { QStringLiteral("nul") + QChar(0) + QStringLiteral("end"), QStringLiteral("nul\\0end") },
        { QStringLiteral("esc\x1B[31mdel\x7F"), QStringLiteral("esc\\x1B[31mdel\\x7F") },
        { QStringLiteral("next line\u0085"), QStringLiteral("next line\\x85") },
        { QStringLiteral("line\u2028para\u2029"), QStringLiteral("line\\u2028para\\u2029") },
        { QStringLiteral("invoice\u202Etxt.exe"), QStringLiteral("invoice\\u202Etxt.exe") },
        { QString(120, u'x'), QString(120, u'x') },
        { QString(121, u'x'), QString(60, u'x') + QStringLiteral("…") + QString(59, u'x') },
        { QString(70, u'a') + QString(300, u'b') + QString(70, u'c'),
            QString(60, u'a') + QStringLiteral("…") + QString(59, u'c') },
        // An escape or a character of two halves is never cut in two.
        { QString(59, u'a') + QStringLiteral("\n") + QString(100, u'b'),
            QString(59, u'a') + QStringLiteral("…") + QString(59, u'b') },
        { QString(59, u'a') + QStringLiteral("😀") + QString(100, u'b'),
            QString(59, u'a') + QStringLiteral("…") + QString(59, u'b') },
        { QString(10, u'a') + QString(200, QChar(0)),
            QString(10, u'a') + QStringLiteral("\\0").repeated(25) + QStringLiteral("…")
                + QStringLiteral("\\0").repeated(29) },
        { QString(QChar(0xD800)) + QStringLiteral("x"), QStringLiteral("\uFFFDx") }, // half a pair
    };
    for (const auto& c : cases) {
        const QString shown = core::namedisplay::displayName(c.name);
        EXPECT_EQ(shown, c.shown) << c.name.toStdString();
        EXPECT_LE(shown.size(), 120);
        EXPECT_FALSE(shown.contains(QLatin1Char('\n')));
    }
}

TEST(NameDisplay, AListShowsAScreenfulAndCountsTheRest)
{
    const QString marker = QStringLiteral("<!%PLACEHOLDER#1%!>");
    LanguageGuard language(
        { QStringLiteral("AppMoreNames") }, { QStringLiteral("and ") + marker + QStringLiteral(" more") });
    QStringList names;
    for (int i = 0; i < 150; ++i)
        names.append(QStringLiteral("file %1\nforged").arg(i));
    const struct {
        qsizetype count;
        QString last; // the list's last line
        qsizetype lines;
    } cases[] = {
        { 0, QString(), 1 },
        { 1, QStringLiteral("file 0\\nforged"), 1 },
        { 20, QStringLiteral("file 19\\nforged"), 20 },
        { 21, QStringLiteral("and 1 more"), 21 },
        { 150, QStringLiteral("and ") + QLocale::system().toString(130) + QStringLiteral(" more"), 21 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        const QString list = core::namedisplay::displayNames(names.mid(0, c.count));
        const QStringList lines = list.split(QLatin1Char('\n'));
        EXPECT_EQ(lines.size(), c.lines);
        EXPECT_EQ(lines.last(), c.last);
        if (c.count > 0) {
            EXPECT_EQ(lines.first(), QStringLiteral("file 0\\nforged"));
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Size texts

TEST(SizeText, NumberIsGroupedRoundedAndShowsOnlyANonZeroDecimal)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    const struct {
        double value;
        const char* english;
        const char* german;
    } cases[] = {
        { 0.0, "0", "0" }, { 1.0, "1", "1" }, { 1.5, "1.5", "1,5" }, { 1024.0, "1,024", "1.024" },
        { 1025.0 / 1024.0, "1", "1" }, // 1025 bytes in KB
        { 1048575.0 / 1024.0, "1,024", "1.024" }, // 2^20 - 1 bytes in KB
        { 1073741823.0 / 1024.0 / 1024.0, "1,024", "1.024" }, // 2^30 - 1 bytes in MB
        { 1.04, "1", "1" }, { 1.25, "1.3", "1,3" }, // halves round away from zero
        { 1023.75, "1,023.8", "1.023,8" },
        { 999.95 + 0.001, "1,000", "1.000" }, // rounding carries into a group
        { 12345678.5, "12,345,678.5", "12.345.678,5" },
        { 9223372036854775807.0 / 1073741824.0, "8,589,934,592", "8.589.934.592" }, // largest count in GB
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::formatByteNumber(c.value, english), QString::fromUtf8(c.english))
            << "value " << c.value;
        EXPECT_EQ(core::formatByteNumber(c.value, german), QString::fromUtf8(c.german))
            << "value " << c.value;
    }
}

TEST(SizeText, CountPicksTheUnitAtTheBinaryBoundaries)
{
    // A tiny language of our own, so the unit shows in the answer whatever the shipped files say.
    const QString marker = QStringLiteral("<!%PLACEHOLDER#1%!>");
    LanguageGuard language({ QStringLiteral("AppBytes"), QStringLiteral("AppKB"), QStringLiteral("AppMB"),
                               QStringLiteral("AppGB") },
        { marker + QStringLiteral(" B"), marker + QStringLiteral(" K"), marker + QStringLiteral(" M"),
            marker + QStringLiteral(" G") });

    const QLocale system = QLocale::system();
    const struct {
        qint64 bytes;
        const char* unit;
        double value; // < 0: the plain count
    } cases[] = {
        { -5, "B", -1 },
        { 0, "B", -1 },
        { 1024, "B", -1 },
        { 1025, "K", 1025.0 / 1024.0 },
        { 1048575, "K", 1048575.0 / 1024.0 },
        { 1048576, "M", 1.0 },
        { 1572864, "M", 1.5 },
        { 1073741823, "M", 1073741823.0 / 1048576.0 },
        { 1073741824, "G", 1.0 },
        { 5000000000, "G", 5000000000.0 / 1073741824.0 },
        { std::numeric_limits<qint64>::max(), "G", 9223372036854775807.0 / 1073741824.0 },
    };
    for (const auto& c : cases) {
        // Byte counts are whole numbers in the locale's grouping ("1,024 bytes").
        const QString number
            = c.value < 0 ? system.toString(c.bytes) : core::formatByteNumber(c.value, system);
        EXPECT_EQ(core::formatByteString(c.bytes), number + QLatin1Char(' ') + QLatin1String(c.unit))
            << "bytes " << c.bytes;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Folder deletion

namespace {

// Root may delete anything the permissions guard, so an undeletable file needs the immutable flag.
class ImmutableFile {
public:
    explicit ImmutableFile(const QString& path)
        : m_path(native(path))
    {
        m_ok = setFlag(true);
    }
    ~ImmutableFile()
    {
        if (m_ok) setFlag(false);
    }
    bool ok() const { return m_ok; }

private:
    bool setFlag(bool on)
    {
        const int fd = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }
    QByteArray m_path;
    bool m_ok = false;
};

} // namespace

TEST(DeleteFolder, RemovesWholeTreeButNeverFollowsLinks)
{
    const QString outside = freshFolder(QStringLiteral("outside"));
    writeFile(outside + QStringLiteral("/keep.txt"), "keep");
    writeFile(outside + QStringLiteral("/deep/keep2.txt"), "keep");

    const QString root = freshFolder(QStringLiteral("tree"));
    writeFile(root + QStringLiteral("/a.txt"), "a");
    writeFile(root + QStringLiteral("/.hidden"), "h");
    writeFile(root + QStringLiteral("/sub/b.txt"), "b");
    writeFile(root + QStringLiteral("/sub/.git/config"), "c");
    writeFile(root + QStringLiteral("/sub/deeper/deepest/c.txt"), "c");
    makeFolder(root + QStringLiteral("/empty"));
    makeLink(outside, root + QStringLiteral("/toOutside"));
    makeLink(outside + QStringLiteral("/keep.txt"), root + QStringLiteral("/sub/toOutsideFile"));
    makeLink(root + QStringLiteral("/gone"), root + QStringLiteral("/dangling"));
    // Names that are not UTF-8 must be reachable too, or the folder could never be removed.
    const QByteArray badName = native(root) + "/bad\xff\xfe.bin";
    const int fd = ::open(badName.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);

    EXPECT_EQ(platform::deleteFolder(platform::Item(root), false).errnum(), 0);
    EXPECT_FALSE(lexists(root));
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/keep.txt")));
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/deep/keep2.txt")));
}

TEST(DeleteFolder, MissingOrLinkedFolderIsLeftAloneAndAnswersZero)
{
    const QString base = freshFolder(QStringLiteral("missing"));
    EXPECT_EQ(platform::deleteFolder(platform::Item(base + QStringLiteral("/not there")), false).errnum(), 0);
    EXPECT_EQ(platform::deleteFolder(platform::Item(), true).errnum(), 0);

    // The folder given is itself a link: what it points to is not ours to empty.
    const QString target = freshFolder(QStringLiteral("target"));
    writeFile(target + QStringLiteral("/keep.txt"), "keep");
    const QString link = base + QStringLiteral("/link");
    makeLink(target, link);
    EXPECT_EQ(platform::deleteFolder(platform::Item(link), true).errnum(), 0);
    EXPECT_TRUE(QFile::exists(target + QStringLiteral("/keep.txt")));
}

TEST(DeleteFolder, UndeletableFileStopsOrIsSkippedAsAsked)
{
    for (const bool continueOnError : { true, false }) {
        SCOPED_TRACE(continueOnError ? "continue on error" : "stop at first error");
        const QString root = freshFolder(QStringLiteral("locked"));
        const QString locked = writeFile(root + QStringLiteral("/locked.bin"), "l");
        writeFile(root + QStringLiteral("/sub/inner.txt"), "i");
        ImmutableFile guard(locked);
        if (!guard.ok()) GTEST_SKIP() << "this file system or user cannot make a file immutable";

        EXPECT_EQ(platform::deleteFolder(platform::Item(root), continueOnError).errnum(), EPERM);
        EXPECT_TRUE(lexists(locked));
        EXPECT_TRUE(lexists(root));
        // Files go before subfolders, so the subfolder comes after the failure.
        EXPECT_EQ(lexists(root + QStringLiteral("/sub/inner.txt")), !continueOnError);
        EXPECT_EQ(lexists(root + QStringLiteral("/sub")), !continueOnError);
    }
}

TEST(DeleteFolder, FailureDeepInTheTreeReachesTheTop)
{
    const QString root = freshFolder(QStringLiteral("deepfail"));
    const QString locked = writeFile(root + QStringLiteral("/one/two/locked.bin"), "l");
    writeFile(root + QStringLiteral("/one/two/other.txt"), "o");
    writeFile(root + QStringLiteral("/top.txt"), "t");
    ImmutableFile guard(locked);
    if (!guard.ok()) GTEST_SKIP() << "this file system or user cannot make a file immutable";

    EXPECT_EQ(platform::deleteFolder(platform::Item(root), true).errnum(), EPERM);
    EXPECT_FALSE(lexists(root + QStringLiteral("/top.txt")));
    EXPECT_FALSE(lexists(root + QStringLiteral("/one/two/other.txt")));
    // Every folder on the way down keeps the file it could not lose.
    EXPECT_TRUE(lexists(root + QStringLiteral("/one/two")));
    EXPECT_TRUE(lexists(locked));
}

// ---------------------------------------------------------------------------------------------------------
// Backward search

TEST(StringUtils, InStrReverseFindsTheLastOccurrenceEndingByStart)
{
    const struct {
        qint64 start;
        const char* text;
        const char* find;
        qint64 expected;
    } cases[] = {
        { -1, "a.b.c", ".", 4 }, { -1, ".", ".", 1 }, { -1, "abc", ".", 0 }, { -1, "", ".", 0 },
        { -1, "abc", "", 0 }, { 3, "a.b.c", ".", 2 }, // the dot at 4 lies beyond the start
        { 4, "a.b.c", ".", 4 }, { 1, "a.b.c", ".", 0 },
        { 99, "a.b.c", ".", 4 }, // a start beyond the text searches from its end
        { 0, "a.b.c", ".", 0 }, { -1, "abcabc", "abc", 4 },
        { 5, "abcabc", "abc", 1 }, // the second "abc" would end at 6
        { 6, "abcabc", "abc", 4 }, { -1, "aaa", "aa", 2 }, { -1, "movie.tar.gz", ".", 10 },
        { -1, "a.b", "B", 0 }, // case counts
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            core::stringutils::inStrReverse(c.start, QString::fromUtf8(c.text), QString::fromUtf8(c.find)),
            c.expected)
            << "start " << c.start << " text \"" << c.text << "\" find \"" << c.find << "\"";
}

TEST(StringUtils, ANameSplitsAtItsFirstDot)
{
    const struct {
        const char* name;
        const char* stem;
        const char* rest;
    } cases[] = {
        { "movie.tar.gz", "movie", ".tar.gz" },
        { "archive 1.tar.gz", "archive 1", ".tar.gz" },
        { "notes", "notes", "" },
        { ".hidden", "", ".hidden" },
        { "trailing.", "trailing", "." },
        { "", "", "" },
        { "1.5", "1", ".5" },
        { "n\u00e4me.\u00fc.x", "n\u00e4me", ".\u00fc.x" },
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        const core::stringutils::DotSplit split = core::stringutils::splitAtFirstDot(name);
        EXPECT_EQ(split.stem.toString(), QString::fromUtf8(c.stem)) << c.name;
        EXPECT_EQ(split.rest.toString(), QString::fromUtf8(c.rest)) << c.name;
    }
}
