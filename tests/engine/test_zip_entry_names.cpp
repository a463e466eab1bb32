/*
 * Checks the engine's handling of zip entry names. The tests cover the verdict judgeEntryName
 * gives each name and the parts safeEntryPath splits it into, the NAME_MAX and PATH_MAX checks,
 * ArchiveSurvey's choice of whether the archive needs its own folder and its byte totals, and the
 * weight each entry adds to progress. Each test walks a table of cases under SCOPED_TRACE, so a
 * failure names its case. A survey is fed its entries one by one with add before its results are
 * read.
 */
#include "engine/ZipEntryNames.h"
#include "platform/Zip.h"
#include <QFile>
#include <climits>
#include <gtest/gtest.h>

using engine::EntryName;

namespace {

// An entry as a Unix tool writes it: its raw name the UTF-8 of name unless given.
platform::zip::EntryInfo entryNamed(const QString& name, const QByteArray& raw = {})
{
    platform::zip::EntryInfo e;
    e.name = name;
    // Only a null raw, the default, falls back to the UTF-8 of the name; the NUL case passes the
    // three bytes "a\0b" while its name is "ab".
    e.rawName = raw.isNull() ? name.toUtf8() : raw;
    // In the zip format the high byte of version made by names the host system, and 3 is Unix; the
    // upper 16 bits of the external attributes then hold a Unix mode, which the link helper below
    // relies on.
    e.versionMadeBy = 3 << 8;
    return e;
}

QString pathOf(const QString& name)
{
    // Joining the parts with '|' lets the table write an expected path as one string, so
    // "a/../../b" is compared as "a|b".
    return engine::entryPathNames(name, engine::safeEntryPath(name)).join(u'|');
}

const char* verdictText(engine::EntryName verdict)
{
    // Verdicts are compared as text so that a failing check prints a readable name instead of the
    // enum's number.
    switch (verdict) {
    case engine::EntryName::Ignored:
        return "ignored";
    case engine::EntryName::Refused:
        return "refused";
    case engine::EntryName::Usable:
        return "usable";
    }
    return "?";
}

TEST(ZipEntryNames, NamesAreMadeSafeOrRefused)
{
    // QChar(0) is appended because a string literal would end at the NUL.
    const QString nul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    // 300 bytes is longer than Linux's NAME_MAX of 255, yet the table expects Usable: the length
    // check belongs to nameFits, not to judgeEntryName.
    const QString longName(300, u'n');
    const struct {
        const char* what;
        QString name;
        QByteArray raw; // as the archive stores it; null: the UTF-8 of name
        engine::EntryName verdict;
        QString path; // the names below the output folder, "|" between them
    } cases[] = {
        { "ordinary", "report.pdf", {}, engine::EntryName::Usable, "report.pdf" },
        { "below folders", "a/b/c.txt", {}, engine::EntryName::Usable, "a|b|c.txt" },
        { "a folder entry", "photos/", {}, engine::EntryName::Usable, "photos" },
        { "non-ASCII", "Ünïcødé ✓/ß.txt", {}, engine::EntryName::Usable, "Ünïcødé ✓|ß.txt" },
        { "up from the root", "../x", {}, engine::EntryName::Usable, "x" },
        { "up twice from within", "a/../../b", {}, engine::EntryName::Usable, "a|b" },
        { "up past the root many times", "../../../../etc/passwd", {}, engine::EntryName::Usable,
            "etc|passwd" },
        { "absolute", "/etc/passwd", {}, engine::EntryName::Usable, "etc|passwd" },
        { "empty parts and dots", "a//./b/.", {}, engine::EntryName::Usable, "a|b" },
        { "a drive at the front", "C:/x", {}, engine::EntryName::Usable, "x" },
        { "a drive after a slash", "/c:/x", {}, engine::EntryName::Usable, "x" },
        { "a drive further in is a name", "a/C:/x", {}, engine::EntryName::Usable, "a|C:|x" },
        { "no drive without its colon alone", "C:x/y", {}, engine::EntryName::Usable, "C:x|y" },
        { "a digit is no drive", "1:/x", {}, engine::EntryName::Usable, "1:|x" },
        { "a letter beyond ASCII is no drive", "é:/x", {}, engine::EntryName::Usable, "é:|x" },
        { "backslashes are part of the name", "..\\..\\x", {}, engine::EntryName::Usable, "..\\..\\x" },
        { "a backslash inside a name", "a\\b.txt", {}, engine::EntryName::Usable, "a\\b.txt" },
        { "more dots than two are a name", ".../...", {}, engine::EntryName::Usable, "...|..." },
        { "hidden names", ".hidden/.x", {}, engine::EntryName::Usable, ".hidden|.x" },
        { "control characters are kept", "tab\there/line\nend", {}, engine::EntryName::Usable,
            "tab\there|line\nend" },
        { "a very long name is left to the file system", longName, {}, engine::EntryName::Usable, longName },
        { "empty", "", {}, engine::EntryName::Refused, "" },
        { "only a slash", "/", {}, engine::EntryName::Refused, "" },
        { "only dots", "./..", {}, engine::EntryName::Refused, "" },
        { "only parents", "../..", {}, engine::EntryName::Refused, "" },
        { "only a drive", "C:", {}, engine::EntryName::Refused, "" },
        { "a NUL in the name", nul + "/x", {}, engine::EntryName::Refused, nul + "|x" },
        { "a NUL in the stored bytes only", "ab", QByteArray("a\0b", 3), engine::EntryName::Refused, "ab" },
        { "a Mac's resource forks", "__MACOSX/", {}, engine::EntryName::Ignored, "__MACOSX" },
        { "within a Mac's resource forks", "__MACOSX/top/._a.txt", {}, engine::EntryName::Ignored,
            "__MACOSX|top|._a.txt" },
        { "reached from above the root", "../__MACOSX/x", {}, engine::EntryName::Ignored, "__MACOSX|x" },
        { "a folder of that name further in", "a/__MACOSX/x", {}, engine::EntryName::Usable, "a|__MACOSX|x" },
        { "a name that merely begins like that folder's", "__MACOSX_notes.txt", {}, engine::EntryName::Usable,
            "__MACOSX_notes.txt" },
        { "a folder whose name merely begins like it", "__MACOSX2/readme.txt", {}, engine::EntryName::Usable,
            "__MACOSX2|readme.txt" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const platform::zip::EntryInfo entry = entryNamed(c.name, c.raw);
        const engine::EntryPathViews path = engine::safeEntryPath(entry.name);
        EXPECT_STREQ(verdictText(engine::judgeEntryName(entry, path)), verdictText(c.verdict));
        // The path is expected even for refused and ignored names, so safeEntryPath must still
        // split them; the NUL name yields "a", NUL, "b" and then "x".
        EXPECT_EQ(pathOf(c.name).toStdString(), c.path.toStdString());
        // No name that is made below the output folder can lead out of it or say nothing.
        for (const QStringView name : path) {
            // This holds for every case, refused ones included.
            EXPECT_FALSE(name.isEmpty() || name == u"." || name == u"..");
            EXPECT_FALSE(name.contains(u'/'));
        }
    }
}

TEST(ZipEntryNames, LengthsTheFileSystemTakes)
{
    const QString nameMax(NAME_MAX, u'n');
    // A name of exactly NAME_MAX bytes fits and one byte more does not.
    EXPECT_TRUE(engine::nameFits(QFile::encodeName(nameMax)));
    EXPECT_FALSE(engine::nameFits(QFile::encodeName(nameMax + u'n')));
    // Counted in bytes of the file system's encoding, not in characters.
    EXPECT_FALSE(engine::nameFits(QFile::encodeName(QString(NAME_MAX / 2 + 1, u'é'))));

    // folder + "/" + name stays below PATH_MAX, also when the name is a path of several.
    const qsizetype folder = 100;
    // The whole path must stay below PATH_MAX: with PATH_MAX 4096, room is 3995, and a name of
    // 3994 bytes gives 100 + 1 + 3994 = 4095.
    const qsizetype room = PATH_MAX - folder - 1; // bytes after the folder's path
    const struct {
        const char* what;
        QString path;
        bool fits;
    } cases[] = {
        { "one name, as long as may be", QString(room - 1, u'a'), true },
        { "one name, a byte too long", QString(room, u'a'), false },
        { "two names, as long as may be", QString(10, u'a') + u'/' + QString(room - 12, u'b'), true },
        { "two names, a byte too long", QString(10, u'a') + u'/' + QString(room - 11, u'b'), false },
        { "empty parts do not count", QString(10, u'a') + QStringLiteral("//./") + QString(room - 12, u'b'),
            true },
        { "non-ASCII counts its bytes", QString((room + 1) / 2, u'é'), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(engine::pathFits(folder, engine::safeEntryPath(c.path)), c.fits);
        // pathFits also takes a plain string; that form is tried only where there is no slash,
        // where the string and its one-part split are the same.
        if (!c.path.contains(u'/')) {
            EXPECT_EQ(engine::pathFits(folder, c.path), c.fits);
        }
    }
}

TEST(ZipEntryNames, SurveyOfTheTopLevel)
{
    const auto link = [](const char* name) {
        platform::zip::EntryInfo e = entryNamed(QString::fromUtf8(name));
        // 0120777 is the Unix mode of a symbolic link with all permissions, shifted into the upper
        // 16 bits where a Unix host keeps it.
        e.externalAttributes = quint32(0120777) << 16;
        return e;
    };
    const auto sized = [](const char* name, quint64 size) {
        platform::zip::EntryInfo e = entryNamed(QString::fromUtf8(name));
        e.size = size;
        // The compressed size is set only to look real; the expected unpacked totals are sums of
        // size alone.
        e.compressedSize = size / 2;
        return e;
    };
    const struct {
        const char* what;
        QList<platform::zip::EntryInfo> entries;
        bool ownFolder;
        qint64 unpackedBytes;
    } cases[] = {
        { "nothing", {}, false, 0 },
        { "one file", { sized("a.txt", 10) }, false, 10 },
        { "two files", { sized("a.txt", 10), sized("b.txt", 20) }, true, 30 },
        { "one folder", { entryNamed("top/"), sized("top/a", 1), sized("top/sub/b", 2) }, false, 3 },
        { "one name twice", { sized("same.txt", 1), sized("same.txt", 2) }, false, 3 },
        { "a folder's entries apart", { sized("top/a", 1), sized("other/b", 2), sized("top/c", 4) }, true,
            7 },
        { "one name reached two ways", { sized("../a/x", 1), sized("/a/y", 2) }, false, 3 },
        { "Finder's files do not count",
            { sized("top/a", 1), entryNamed("__MACOSX/"), sized("__MACOSX/top/._a", 5), sized(".DS_Store", 6),
                sized("._top", 7) },
            false, 1 + 6 + 7 },
        { "names that merely begin like the resource forks' folder count",
            { sized("__MACOSX_notes.txt", 1), sized("__MACOSX2/readme.txt", 2), sized("__MACOSX/._x", 4) },
            true, 3 },
        { "refused names do not count", { sized("a", 1), entryNamed(".."), entryNamed("") }, false, 1 },
        { "a link counts at the top, not in bytes", { sized("a", 1), link("b") }, true, 1 },
        { "sizes stop at the largest number", { sized("a", quint64(LLONG_MAX)), sized("b", 5) }, true,
            LLONG_MAX },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh survey for each case, since add only accumulates.
        engine::ArchiveSurvey survey;
        for (const platform::zip::EntryInfo& e : c.entries)
            survey.add(e);
        EXPECT_EQ(survey.needsOwnFolder(), c.ownFolder);
        EXPECT_EQ(survey.unpackedBytes(), c.unpackedBytes);
    }
}

TEST(ZipEntryNames, ProgressCountsThePartOfTheArchiveEachEntryTakes)
{
    // Its data and about the header in front of it, which holds the stored name: an entry without data,
    // a folder or a link, still moves the bar.
    platform::zip::EntryInfo file = entryNamed(QStringLiteral("name.txt"));
    file.compressedSize = 1000;
    const platform::zip::EntryInfo folder = entryNamed(QStringLiteral("dir/"));
    // The weight is the compressed size plus 30, the fixed part of a local file header in the zip
    // format, plus the stored name's bytes: 1000 + 30 + 8 for "name.txt", and 30 + 4 for "dir/".
    EXPECT_EQ(engine::progressWeight(file), 1000 + 30 + 8);
    EXPECT_EQ(engine::progressWeight(folder), 30 + 4);
    engine::ArchiveSurvey survey;
    survey.add(file);
    survey.add(folder);
    // progressMaximum is the sum of the added entries' weights: 1038 + 34 = 1072.
    EXPECT_EQ(survey.progressMaximum(), 1038 + 34);

    // A damaged entry may claim any size: its weight stays positive, and sums stop at the largest number.
    platform::zip::EntryInfo damaged = entryNamed(QStringLiteral("x"));
    // All bits set gives the largest quint64, which is beyond any qint64.
    damaged.compressedSize = ~quint64(0);
    EXPECT_GT(engine::progressWeight(damaged), 0);
    survey.add(damaged);
    survey.add(damaged);
    // Two such entries are added so that the sum would pass the largest qint64; it is expected to
    // stop at LLONG_MAX rather than wrap.
    EXPECT_EQ(survey.progressMaximum(), LLONG_MAX);
}

} // namespace
