// What the archives preference makes of a glued result.
#include "TestEnv.h"
#include "core/Archives.h"
#include <gtest/gtest.h>

using core::ArchivesPreference;
using platform::Item;
using testsupport::freshFolder;

// Each of the five preference values, including 7 beyond the named ones, is checked against both
// the unpacking decision and the opening decision for every name.
TEST(Archives, PreferenceDecidesUnpackingAndOpening)
{
    // Launch answers per value of the preference; the name's last field is compared exactly.
    const struct {
        const char* name;
        // Index i pairs with values[i]: lowercase .zip opens only at 3, .rar and .bzip at 2 and 3,
        // and nothing opens at 0, 1 or 7.
        bool launch[5]; // Archives 0, 1, 2, 3, 7
    } cases[] = {
        { "movie.zip", { false, false, false, true, false } },
        { "a.rar", { false, false, true, true, false } },
        { "b.bzip", { false, false, true, true, false } },
        { "zip", { false, false, false, true, false } }, // no dot: the whole name is the extension
        { "rar", { false, false, true, true, false } },
        { "backup.tar.bz2", { false, false, false, false, false } },
        { "backup.tar.gz", { false, false, false, false, false } },
        { "x.ZIP", { false, false, false, false, false } },
        { "x.Rar", { false, false, false, false, false } },
        { "movie.zip.001", { false, false, false, false, false } },
        { "movie.zipx", { false, false, false, false, false } },
        { "movierar", { false, false, false, false, false } },
        { "movie.", { false, false, false, false, false } },
    };
    const qint64 values[] = { 0, 1, 2, 3, 7 };
    // Unpacking in the task is expected only for values 1 and 2.
    const bool decode[] = { false, true, true, false, false };
    const QString folder = freshFolder(QStringLiteral("results"));
    for (int v = 0; v < 5; ++v) {
        // A plain cast, so values outside the named ones reach the functions unchanged.
        const auto archives = static_cast<core::ArchivesPreference>(values[v]);
        EXPECT_EQ(core::unpacksZipInTask(archives), decode[v]) << "Archives " << values[v];
        // No file is created; the item is judged by its name alone.
        for (const auto& c : cases)
            EXPECT_EQ(core::opensInOwnProgram(
                          platform::Item(folder + QLatin1Char('/') + QString::fromUtf8(c.name)), archives),
                c.launch[v])
                << "Archives " << values[v] << " result " << c.name;
    }
    // Only the name counts, not the folders above it.
    EXPECT_FALSE(core::opensInOwnProgram(
        platform::Item(QStringLiteral("/tmp/x.zip/result.bin")), core::ArchivesPreference::OpenAll));
    // A value below the range, as a damaged preference might hold, neither unpacks nor opens
    // anything.
    const auto damaged = static_cast<core::ArchivesPreference>(-1);
    EXPECT_FALSE(core::unpacksZipInTask(damaged));
    EXPECT_FALSE(core::opensInOwnProgram(platform::Item(QStringLiteral("/tmp/a.rar")), damaged));
}
