// What a request derives from its items: the source identity, the glue row's name, the glue steps a name
// asks for and the part size typed in megabytes.
#include "engine/RequestRules.h"
#include "engine/SeriesStep.h"
#include "engine/Task.h"
#include <gtest/gtest.h>

using platform::Item;

// The identity is the path cut just after the last dot of the final name. Dots in folder names are
// ignored, and a name without a dot keeps the whole path. For example, "/d/movie.mkv.001" ends at
// its last dot and gives "/d/movie.mkv.".
TEST(RequestRules, SourceIdentityEndsAtTheLastDotOfTheName)
{
    const struct {
        const char* path;
        const char* identity;
    } cases[] = {
        { "/Volumes/Disk/movie.mkv", "/Volumes/Disk/movie." },
        { "/Volumes/Disk/movie.avi", "/Volumes/Disk/movie." },
        { "/Volumes/Disk/take.2/clip", "/Volumes/Disk/take.2/clip" }, // a folder's dot ties nothing
        { "/Volumes/Disk/take.2/other.mkv", "/Volumes/Disk/take.2/other." },
        { "/Volumes/Disk/Project 1", "/Volumes/Disk/Project 1" }, // no dot: the whole path
        { "/Volumes/Disk/Project 2", "/Volumes/Disk/Project 2" },
        { "/Volumes/Disk/notes", "/Volumes/Disk/notes" },
        { "/d/movie.mkv.001", "/d/movie.mkv." },
        { "/d/.hidden", "/d/." },
        { "/d/trailing.", "/d/trailing." },
        { "/", "/" },
    };
    // Streaming the path names the failing case in the report.
    for (const auto& c : cases)
        EXPECT_EQ(engine::requestrules::pathNameId(platform::Item(QLatin1String(c.path))),
            QLatin1String(c.identity))
            << c.path;
}

// Only whole path components count, so "/a/bc" is not inside "/a/b". A folder listed with its own
// contents moves the answer one level up. The root, or no items at all, has no folder above it.
TEST(RequestRules, CommonFolderIsTheNearestFolderAboveAllItems)
{
    const struct {
        const char* what;
        QStringList paths;
        const char* folder; // "" for none
    } cases[] = {
        { "one item", { "/a/b/c.txt" }, "/a/b" },
        { "siblings", { "/a/b/c.txt", "/a/b/d.txt" }, "/a/b" },
        { "a folder and an item inside it", { "/a/b", "/a/b/c.txt" }, "/a" },
        { "an item inside a folder, then the folder", { "/a/b/c.txt", "/a/b" }, "/a" },
        { "a name that only begins like the folder", { "/a/b/c.txt", "/a/bc/d.txt" }, "/a" },
        { "different trees", { "/x/y/z.txt", "/p/q.txt" }, "/" },
        { "an item at the top", { "/a.txt" }, "/" },
        { "the top itself", { "/" }, "" },
        { "the top among the items", { "/a/b.txt", "/" }, "" },
        { "no items", {}, "" },
    };
    for (const auto& c : cases) {
        platform::ItemList items;
        for (const QString& p : c.paths)
            items.append(platform::Item(p));
        // "No folder" shows up as an item whose path is empty.
        EXPECT_EQ(engine::requestrules::commonFolder(items).path(), QLatin1String(c.folder)) << c.what;
    }
}

// Only the file name is used, and only its last dotted field is dropped. The dot in the folder
// "/d.x" plays no part, so "plain" stays whole.
TEST(RequestRules, GlueRowNameDropsTheLastField)
{
    EXPECT_EQ(engine::requestrules::glueRowName(platform::Item(QStringLiteral("/d/movie.zip.001"))),
        QStringLiteral("movie.zip"));
    EXPECT_EQ(engine::requestrules::glueRowName(platform::Item(QStringLiteral("/d/archive.zip"))),
        QStringLiteral("archive"));
    EXPECT_EQ(engine::requestrules::glueRowName(platform::Item(QStringLiteral("/d.x/plain"))),
        QStringLiteral("plain"));
}

TEST(RequestRules, PartSizeInMegabytes)
{
    const struct {
        const char* text;
        qint64 bytes; // 0: not usable
    } cases[] = {
        { "100", 104857600 }, { "0.7", 734003 }, // 734,003.2 truncated
        { "1000", 1048576000 }, { "05", 5242880 }, { "0.000001", 1 },
        { "8796093022207", 9223372036853727232 }, // the largest whole number of megabytes that fits
        { "8796093022208", 0 }, { "99999999999999999999", 0 }, { "0", 0 },
        { "0.0000001", 0 }, // less than one byte
        { "", 0 }, { ".5", 0 }, { "5.", 0 }, { "1e3", 0 }, { "-1", 0 }, { " 5", 0 }, { "1.2.3", 0 },
        { "٣", 0 }, // digits of other scripts are not ASCII digits
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::requestrules::partSizeBytes(QString::fromUtf8(c.text)), c.bytes) << c.text;
}

// Only the count of digits is checked, not their value. "000" passes, while the ten-digit
// "0000000001" fails even though its value is 1.
TEST(RequestRules, GlueFieldsAreThreeToNineDigits)
{
    const struct {
        const char* field;
        bool glue;
    } cases[] = {
        { "001", true },
        { "000", true },
        { "0001", true },
        { "1000", true },
        { "999999999", true },
        { "000000001", true },
        { "01", false },
        { "", false },
        { "12a", false },
        { "٣٣٣", false },
        // Beyond nine digits: no part number, and no value a counter could hold safely.
        { "1000000000", false },
        { "0000000001", false },
        { "9223372036854775807", false },
        { "99999999999999999999", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::requestrules::isGlueField(QString::fromUtf8(c.field)), c.glue) << c.field;
}

// One glue step is added for each glue field in the unbroken run at the end of the name, counted
// from the right. In "syslog.1.001", "1" has one digit and ends the run, so there is one step. In
// "x.1000000000.001", the ten-digit field ends the run after one step. A last field that is not a
// glue field, as in "x.001.99999999999999999999", gives no steps at all.
TEST(RequestRules, GlueStepsComeFromTheNumbersAtTheEndOfTheName)
{
    const struct {
        const char* name;
        size_t steps;
        const char* firstWrites; // the series the first step's output belongs to; "" for none
    } cases[] = {
        { "x.001", 1, "" },
        { "x.0001", 1, "" },
        { "syslog.1.001", 1, "" },
        { "data.001.002", 2, "/out/data" },
        { "a.b.0001.001.003", 3, "/out/a.b.0001" },
        { "x.9223372036854775807", 0, "" },
        { "x.001.99999999999999999999", 0, "" },
        { "x.1000000000.001", 1, "" },
    };
    for (const auto& c : cases) {
        engine::Task task;
        engine::requestrules::appendGlueSteps(task,
            platform::Item(QStringLiteral("/in/") + QLatin1String(c.name)),
            platform::Item(QStringLiteral("/in")), platform::Item(QStringLiteral("/out")), false);
        // ASSERT ends the case before front() could be called on an empty step list.
        ASSERT_EQ(task.steps.size(), c.steps) << c.name;
        if (c.steps == 0) continue;
        // The cast assumes that every step appendGlueSteps adds is a SeriesStep.
        const auto& first = static_cast<const engine::SeriesStep&>(*task.steps.front());
        // In "data.001.002" the first step removes ".002". Its output "data.001" is a part of the
        // series "/out/data", which the next step glues.
        EXPECT_EQ(first.seriesWritten().path(), QLatin1String(c.firstWrites)) << c.name;
        // The last step's output is the result, which no later step takes for a part.
        EXPECT_TRUE(static_cast<const engine::SeriesStep&>(*task.steps.back()).seriesWritten().isNull())
            << c.name;
    }
}
