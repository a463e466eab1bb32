// What a request derives from its items: the source identity, the glue row's name and the part size typed
// in megabytes.
#include "RequestRules.h"
#include <gtest/gtest.h>

using platform::Item;

TEST(RequestRules, SourceIdentityEndsAtTheLastDotOfThePath)
{
    const struct {
        const char* path;
        const char* identity;
    } cases[] = {
        { "/Volumes/Disk/movie.mkv", "/Volumes/Disk/movie." },
        { "/Volumes/Disk/movie.avi", "/Volumes/Disk/movie." },
        { "/Volumes/Disk/take.2/clip", "/Volumes/Disk/take." }, // the dot of a folder name
        { "/Volumes/Disk/notes", "" },
        { "/d/movie.mkv.001", "/d/movie.mkv." },
    };
    for (const auto& c : cases)
        EXPECT_EQ(requestrules::PathNameId(Item(QLatin1String(c.path))), QLatin1String(c.identity)) << c.path;
}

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
            items.append(Item(p));
        EXPECT_EQ(requestrules::CommonFolder(items).path(), QLatin1String(c.folder)) << c.what;
    }
}

TEST(RequestRules, GlueRowNameDropsTheLastField)
{
    EXPECT_EQ(requestrules::GlueRowName(Item(QStringLiteral("/d/movie.zip.001"))), QStringLiteral("movie.zip"));
    EXPECT_EQ(requestrules::GlueRowName(Item(QStringLiteral("/d/archive.zip"))), QStringLiteral("archive"));
    EXPECT_EQ(requestrules::GlueRowName(Item(QStringLiteral("/d.x/plain"))), QStringLiteral("plain"));
}

TEST(RequestRules, PartSizeInMegabytes)
{
    const struct {
        const char* text;
        qint64 bytes; // 0: not usable
    } cases[] = {
        { "100", 104857600 },
        { "0.7", 734003 }, // 734,003.2 truncated
        { "1000", 1048576000 },
        { "05", 5242880 },
        { "0.000001", 1 },
        { "8796093022207", 9223372036853727232 }, // the largest whole number of megabytes that fits
        { "8796093022208", 0 },
        { "99999999999999999999", 0 },
        { "0", 0 },
        { "0.0000001", 0 }, // less than one byte
        { "", 0 },
        { ".5", 0 },
        { "5.", 0 },
        { "1e3", 0 },
        { "-1", 0 },
        { " 5", 0 },
        { "1.2.3", 0 },
        { "٣", 0 }, // digits of other scripts are not ASCII digits
    };
    for (const auto& c : cases)
        EXPECT_EQ(requestrules::PartSizeBytes(QString::fromUtf8(c.text)), c.bytes) << c.text;
}
