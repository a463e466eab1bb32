// The declared file types and the wider part rule of glue requests and drops.
#include "TestEnv.h"
#include "core/FileTypes.h"
#include <QFile>
#include <gtest/gtest.h>
#include <unistd.h>

using platform::Item;
using testsupport::freshFolder;
using testsupport::writeFile;

TEST(FileTypes, NameMatchesByExactExtension)
{
    const struct {
        const char* name;
        bool unknown;
        bool part;
        bool zip;
    } cases[] = {
        { "movie.000", true, true, false }, // declared although the cutter starts at .001
        { "movie.001", true, true, false },
        { "movie.050", true, true, false },
        { "movie.051", true, false, false }, // beyond the declared list
        { "movie.999", true, false, false },
        { "movie.1000", true, false, false },
        { "movie.00", true, false, false },
        { "movie.zip.001", true, true, false },
        { "archive.zip", true, false, true },
        { "archive.ZIP", true, false, false }, // case counts
        { "archive.zip.bak", true, false, false },
        { "zip", true, false, false },
        { "README", true, false, false }, // no extension: any file, nothing more
        { "", true, false, false },
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(core::filetypes::unknown().matches(name), c.unknown) << c.name;
        EXPECT_EQ(core::filetypes::partFile().matches(name), c.part) << c.name;
        EXPECT_EQ(core::filetypes::zip().matches(name), c.zip) << c.name;
    }
}

TEST(FileTypes, DeclaredTypesCarryTheirFields)
{
    const QList<core::FileType> all = core::filetypes::all();
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0].name, QStringLiteral("Unknown"));
    EXPECT_EQ(all[1].name, QStringLiteral("Kavelin Part"));
    EXPECT_EQ(all[2].name, QStringLiteral("Zip Archive"));

    const core::FileType& unknown = core::filetypes::unknown();
    EXPECT_TRUE(unknown.extensions.isEmpty());
    EXPECT_TRUE(unknown.mimeType.isEmpty());
    EXPECT_EQ(unknown.nameFilters(), QStringList { QStringLiteral("*") });

    const core::FileType& part = core::filetypes::partFile();
    QStringList expected;
    for (int i = 0; i <= 50; ++i)
        expected << QStringLiteral(".%1").arg(i, 3, 10, QLatin1Char('0'));
    EXPECT_EQ(part.extensions, expected);
    EXPECT_EQ(part.nameFilters().first(), QStringLiteral("*.000"));
    EXPECT_EQ(part.nameFilters().last(), QStringLiteral("*.050"));
    EXPECT_EQ(part.nameFilters().size(), 51);
    // application/octet-stream here would make the desktop offer us for every file.
    EXPECT_EQ(part.mimeType, QStringLiteral("application/x-kavelin-part"));

    const core::FileType& zip = core::filetypes::zip();
    EXPECT_EQ(zip.extensions, QStringList { QStringLiteral(".zip") });
    EXPECT_EQ(zip.nameFilters(), QStringList { QStringLiteral("*.zip") });
    EXPECT_EQ(zip.mimeType, QStringLiteral("application/zip"));
}

TEST(FileTypes, PartNameNeedsThreeDigitsOrTheNinehundredNinetyNinthPartBeside)
{
    const QString withLast = freshFolder(QStringLiteral("parts999"));
    writeFile(withLast + QStringLiteral("/x.999"), "p");
    // A link where x.999 should be still marks the series: the part may be on its way.
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(withLast + QStringLiteral("/link.999")).constData()), 0);
    const QString without = freshFolder(QStringLiteral("parts"));

    const struct {
        const char* name;
        bool beside999; // expected in the folder with x.999 and the dangling link.999
        bool alone; // expected in the folder without
    } cases[] = {
        { "x.001", true, true },
        { "x.000", true, true },
        { "x.051", true, true }, // the cutter goes beyond the declared .050
        { "x.999", true, true },
        { "x.1000", true, false },
        { "x.0001", true, false },
        { "x.12345", true, false },
        { "link.1000", true, false },
        { "y.1000", false, false }, // x.999 belongs to another series
        { "x.01", false, false },
        { "x.1", false, false },
        { "x.00a", false, false },
        { "x.", false, false },
        { "x", false, false },
        { "001", false, false },
        { ".001", false, false }, // nothing to name the glued file after
        { "x.001.zip", false, false },
        { "x.001 ", false, false },
        { "syslog.1", false, false },
        { "x.zip", false, false },
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(
            core::filetypes::isPartFileName(platform::Item(withLast + QLatin1Char('/') + name)), c.beside999)
            << c.name;
        EXPECT_EQ(core::filetypes::isPartFileName(platform::Item(without + QLatin1Char('/') + name)), c.alone)
            << c.name;
    }
    // Digits of other scripts are not part numbers.
    EXPECT_FALSE(
        core::filetypes::isPartFileName(platform::Item(without + QStringLiteral("/x.\u0661\u0662\u0663"))));
    EXPECT_FALSE(core::filetypes::isPartFileName(
        platform::Item(withLast + QStringLiteral("/x.\u0661\u0662\u0663\u0664"))));
    EXPECT_FALSE(
        core::filetypes::isPartFileName(platform::Item(without + QStringLiteral("/x.\uFF10\uFF10\uFF11"))));
    EXPECT_FALSE(core::filetypes::isPartFileName(platform::Item()));
}
