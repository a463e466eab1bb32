/*
 * Tests cutting a file into numbered parts and gluing a series back, each run as a whole task on a
 * worker while the main thread is served. Pure helpers of partseries (part names, member numbers,
 * widths, scans, free bases) and the writeback ranges of taskfiles are checked table by table.
 * Task tests build a task with cutTask or glueTask (or add pack and cut steps through
 * requestrules), run it with runTask, then compare folder entries, step outputs, progress, row
 * statuses and what the recording host was told or asked. Mid-run changes come from
 * task->observer, made by watchChunks and run on the worker between chunks, or from
 * HookList::onRefresh and host->onQuestion on the main thread. The fixture's host is fresh for
 * each test; tag() keeps names apart in the shared trash, and one test changes XDG_DATA_HOME and
 * restores it.
 */
#include "LanguageGuard.h"
#include "StepDoubles.h"
#include "TaskHarness.h"
#include "core/Multilingual.h"
#include "core/NameDisplay.h"
#include "core/Runtime.h"
#include "core/WorkerThread.h"
#include "engine/ErrorText.h"
#include "engine/PartSeries.h"
#include "engine/RequestRules.h"
#include "engine/SeriesStep.h"
#include "engine/TaskError.h"
#include "engine/TaskFiles.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace testsupport;
using Outcome = engine::Task::Outcome;

namespace {

// Joins the bytes of the named files of folder in the order given, so a series can be compared
// with its source in one check; an empty list gives an empty array.
QByteArray concatenation(const QString& folder, const QStringList& names)
{
    QByteArray all;
    for (const QString& n : names)
        all += readFile(folder + QLatin1Char('/') + n);
    return all;
}
using core::multilingual::languageText;

// coreutils' own cut: parts name.NNN numbered from start.
bool split(const QString& folder, const QString& name, qint64 partSize, int start)
{
    // Runs split in folder with -b partSize, numeric suffixes of three digits starting at start,
    // writing name.NNN beside name; true only when it exits with 0. Example: 25 bytes, partSize
    // 10, start 1 gives name.001, name.002 and name.003 of 10, 10 and 5 bytes.
    return runForked({ QStringLiteral("split"), QStringLiteral("-b"), QString::number(partSize),
                         QStringLiteral("-d"), QStringLiteral("-a"), QStringLiteral("3"),
                         QStringLiteral("--numeric-suffixes=%1").arg(start), name, name + QLatin1Char('.') },
               folder)
               .code
        == 0;
}

// One cut step over the single input source, its parts going to folder. The row goes into list and
// the task gets whichever recording host is current, which in a TaskTest is the fixture's host.
std::shared_ptr<engine::Task> cutTask(
    RecordingList& list, const QString& source, const QString& folder, qint64 partSize)
{
    auto task = newTask(list);
    task->inputs = { platform::Item(source) };
    task->steps.push_back(engine::requestrules::cutStep(*task, partSize, platform::Item(folder)));
    return task;
}

// The parts folder handed to the step is the chosen part's own parent, as a request sets it; a
// test that wants the series read from another folder builds the step itself.
std::shared_ptr<engine::Task> glueTask(RecordingList& list, const QString& part, const QString& folder)
{
    auto task = newTask(list);
    task->inputs = { platform::Item(part) };
    task->steps.push_back(
        engine::requestrules::glueStep(*task, platform::Item(part).parent(), platform::Item(folder)));
    return task;
}

// The cast is unchecked: the caller must know that step i is a SeriesStep. at() throws for an
// index past the last step instead of reading beyond it.
engine::SeriesStep& stepOf(const std::shared_ptr<engine::Task>& task, size_t i = 0)
{
    return static_cast<engine::SeriesStep&>(*task->steps.at(i));
}

using CutStep = TaskTest;
using GlueStep = TaskTest;
using PartSeries = TaskTest;

// Numbers below 1000 are padded to three digits, and larger ones are written out in full, so 1000
// gives .1000 and never loses a digit.
TEST_F(PartSeries, PartNamesHaveAtLeastThreeDigits)
{
    const struct {
        qint64 k;
        const char* name;
    } cases[] = { { 0, "m.mkv.000" }, { 1, "m.mkv.001" }, { 12, "m.mkv.012" }, { 999, "m.mkv.999" },
        { 1000, "m.mkv.1000" }, { 1001, "m.mkv.1001" } };
    for (const auto& c : cases)
        EXPECT_EQ(engine::partseries::partName(QStringLiteral("m.mkv"), c.k), QString::fromLatin1(c.name));
}

// A case of -1 stands for nullopt. At width 3, "x.1000" is a member because it has no leading zero
// beyond three digits, while "x.0999" is not; .part, .crdownload and .download are taken off as
// the part they will become, but .tmp is not, and nine digits are accepted where ten are not.
TEST_F(PartSeries, ANameIsAMemberOfASeriesByItsDigits)
{
    using engine::partseries::memberNumber;
    const struct {
        const char* name;
        int width;
        qint64 number; // -1: no member of series x
    } cases[] = {
        { "x.001", 3, 1 }, { "x.000", 3, 0 }, { "x.1000", 3, 1000 },
        { "x.0999", 3, -1 }, // a leading zero beyond the width belongs to a wider series
        { "x.0001", 4, 1 }, { "x.001", 4, -1 },
        { "x.002.part", 3, 2 }, // still downloading: the part it will become
        { "x.002.crdownload", 3, 2 }, { "x.002.download", 3, 2 }, { "x.002.tmp", 3, -1 }, { "x.01", 3, -1 },
        { "x.999999999", 3, 999999999 }, { "x.1000000000", 3, -1 }, // ten digits are no part number
        { "xy.001", 3, -1 }, { "x.001.001", 3, -1 }, { "x.00a", 3, -1 },
        { "x.\u0660\u0660\u0661", 3, -1 }, // digits of other scripts
    };
    // value_or(-1) turns "no member" into the table's -1, so one comparison covers both outcomes
    // and the streamed name and width tell which case failed.
    for (const auto& c : cases) {
        const std::optional<qint64> n = memberNumber(QString::fromUtf8(c.name), QStringLiteral("x"), c.width);
        EXPECT_EQ(n.value_or(-1), c.number) << c.name << " width " << c.width;
    }
}

// The width comes from the digits of the chosen number unless its neighbours say otherwise: "1000"
// beside x.999 is the cutter going past 999, so 3; beside x.0999 it is a series of four; an
// unrelated y.001 or a download name counts as the table shows; no digits at all fall back to 3.
TEST_F(PartSeries, TheWidthOfASeriesComesFromTheChosenPartAndItsNeighbours)
{
    const struct {
        const char* number;
        QStringList names;
        int width;
    } cases[] = {
        { "001", {}, 3 },
        { "0001", {}, 4 },
        { "1000", { "x.999", "x.1000" }, 3 },
        { "1000", { "x.0999", "x.1000" }, 4 },
        { "1000", { "x.1000", "y.001" }, 4 },
        { "12345", { "x.1000.part", "x.12345" }, 4 },
        { "ab", {}, 3 },
        { "", {}, 3 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            engine::partseries::seriesWidth(QString::fromLatin1(c.number), QStringLiteral("x"), c.names),
            c.width)
            << c.number << " beside " << c.names.join(QLatin1Char(' ')).toStdString();
}

// partCount counts every number from the first to the highest, gaps included. For x.001,
// x.003.part, y.009, x.0005 and x: y.009 has another base, x.0005 the wrong width and x no number,
// so the highest is 3, giving 3 parts from 1 and 4 from 0. An empty scan gives 0 from 1 and 1 from
// 0, as the first row states.
TEST_F(PartSeries, AScanFindsTheHighestMemberAndTheCountFollowsTheFirstNumber)
{
    namespace ps = engine::partseries;
    const struct {
        QStringList names;
        bool any;
        qint64 highest;
        qint64 fromOne;
        qint64 fromZero;
    } cases[] = {
        { {}, false, -1, 0, 1 },
        { { "x.000" }, true, 0, 0, 1 },
        { { "x.001", "x.003.part", "y.009", "x.0005", "x" }, true, 3, 3, 4 },
        { { "x.999", "x.1000" }, true, 1000, 1000, 1001 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names.join(QLatin1Char(' ')).toStdString());
        // The width is fixed at 3 here, so wider names such as x.0005 are not members of this
        // scan.
        const ps::SeriesScan scan = ps::scanSeries(c.names, QStringLiteral("x"), 3);
        EXPECT_EQ(scan.any, c.any);
        EXPECT_EQ(scan.highest, c.highest);
        EXPECT_EQ(ps::partCount(scan, 1), c.fromOne);
        EXPECT_EQ(ps::partCount(scan, 0), c.fromZero);
    }
}

// seriesNamed takes any name ending in three or more digits, a download marker allowed, so
// e.0000000001 with ten digits counts while c.01 and d.12a do not. seriesOfPart is stricter: three
// to nine digits and a non-empty base, so ".001" and data.1234567890 give an empty series.
TEST_F(PartSeries, PartNamesTellTheirSeries)
{
    namespace ps = engine::partseries;
    // Any number of digits from three on keeps a cut clear of the series, downloads included.
    const QStringList names = { "a.001", "b.bin.1234.part", "c.01", "d.12a", "e.0000000001", "f", "g.zip" };
    const QSet<QString> series = ps::seriesNamed(names);
    EXPECT_EQ(series, QSet<QString>({ "a", "b.bin", "e" }));
    // A glue's output is itself a part of a series only with a part number of three to nine digits.
    const struct {
        const char* name;
        const char* series;
    } outputs[] = { { "data.001.001", "data.001" }, { "data.001", "data" }, { "data.zip", "" },
        { ".001", "" }, { "data.01", "" }, { "data.1234567890", "" } };
    for (const auto& o : outputs)
        EXPECT_EQ(ps::seriesOfPart(QString::fromLatin1(o.name)), QString::fromLatin1(o.series)) << o.name;
}

// The table's numbers show progress counting chunks of at most one MiB within a part and the
// maximum counting the source's whole MiB. Example: 5 MiB + 1 in 2 MiB parts gives parts of 2 MiB,
// 2 MiB and MiB + 1; each takes two chunks, the last one a single byte, so progress is 6 against a
// maximum of 5.
TEST_F(CutStep, CutSlicesTheSourceIntoPartsOfTheGivenSize)
{
    const struct {
        const char* what;
        qint64 size;
        qint64 partSize;
        std::vector<qint64> parts;
        qint64 progress;
        qint64 maximum;
    } cases[] = {
        { "empty source", 0, 10, {}, 0, 0 },
        { "smaller than a part", 5, 10, { 5 }, 1, 0 },
        { "exact multiple: no empty last part", 30, 10, { 10, 10, 10 }, 3, 0 },
        { "remainder", 25, 10, { 10, 10, 5 }, 3, 0 },
        { "one-byte parts", 4, 1, { 1, 1, 1, 1 }, 4, 0 },
        { "whole MiB of chunks", 4 * MiB, 2 * MiB, { 2 * MiB, 2 * MiB }, 4, 4 },
        // The last byte is a chunk of its own: progress ends one above the maximum.
        { "one byte over", 5 * MiB + 1, 2 * MiB, { 2 * MiB, 2 * MiB, MiB + 1 }, 6, 5 },
        { "parts not a whole MiB", 3 * MiB, MiB + MiB / 2, { MiB + MiB / 2, MiB + MiB / 2 }, 4, 3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh number each case keeps the source names apart from what earlier cases or tests
        // left.
        const QString name = QStringLiteral("slice%1.bin").arg(tag());
        const QString source = writeFile(freshFolder() + QLatin1Char('/') + name, randomBytes(c.size, 7));
        const QString out = freshFolder();
        RecordingList list;
        auto task = cutTask(list, source, out, c.partSize);
        ASSERT_TRUE(runTask(task));
        EXPECT_EQ(task->result(), Outcome::Completed);

        // Only the first four part numbers are listed, which covers every case; the assertion
        // keeps a longer case from indexing past them.
        const QStringList numbers = { ".001", ".002", ".003", ".004" };
        ASSERT_LE(c.parts.size(), size_t(numbers.size()));
        QStringList names;
        for (size_t k = 0; k < c.parts.size(); ++k)
            names.append(name + numbers.at(qsizetype(k)));
        EXPECT_EQ(entries(out), names);
        QStringList expectedPaths;
        for (const QString& n : names)
            expectedPaths.append(out + QLatin1Char('/') + n);
        // The step's outputs are in part order and lie in the output folder, one per part.
        EXPECT_EQ(pathsOf(stepOf(task).outputs), expectedPaths);
        for (size_t k = 0; k < c.parts.size(); ++k)
            EXPECT_EQ(QFileInfo(expectedPaths.at(qsizetype(k))).size(), c.parts[k]) << "part " << k + 1;
        EXPECT_EQ(concatenation(out, names), readFile(source));
        // Small sources show one chunk per part and a maximum of 0, since none holds a whole MiB.
        EXPECT_EQ(stepOf(task).progress, c.progress);
        EXPECT_EQ(stepOf(task).progressMaximum, c.maximum);
        // The empty source makes no part, so there is no "creating part" status to check;
        // otherwise the last status names the last part's number.
        if (!c.parts.empty()) {
            EXPECT_EQ(list.statuses.last(),
                languageText("MainStatusCreatingPart", QString::number(c.parts.size())));
        }
        EXPECT_TRUE(host->errors.isEmpty());
    }
}

TEST_F(CutStep, PartNumbersGoOnPastNineHundredNinetyNine)
{
    // 1001 one-byte parts, enough to reach the four-digit numbers.
    const QString source = writeFile(freshFolder() + QStringLiteral("/many.bin"), randomBytes(1001, 3));
    const QString out = freshFolder();
    RecordingList list;
    auto task = cutTask(list, source, out, 1);
    ASSERT_TRUE(runTask(task));
    EXPECT_EQ(task->result(), Outcome::Completed);
    EXPECT_EQ(entries(out).size(), 1001);
    // Index 998 is part 999: the outputs start at part 1, so index i holds part i + 1.
    EXPECT_EQ(stepOf(task).outputs.at(998).name(), QStringLiteral("many.bin.999"));
    EXPECT_EQ(stepOf(task).outputs.at(999).name(), QStringLiteral("many.bin.1000"));
    EXPECT_EQ(stepOf(task).outputs.at(1000).name(), QStringLiteral("many.bin.1001"));
    // Going past 999 widens only the new numbers; nothing is renamed to four digits with a leading
    // zero.
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/many.bin.0999")));
    QByteArray all;
    for (const platform::Item& part : stepOf(task).outputs)
        all += readFile(part.path());
    EXPECT_EQ(all, readFile(source));
}

// settledBehind(before, after) answers the range that a write from before to after lets settle.
// The checks below demand that the ranges follow on from 0 without gaps or repeats, end on a
// WritebackStep boundary and stay at least WritebackLag behind the last byte. Example: a total of
// lag + 2 steps - 1 leaves 2 steps - 1 bytes behind the lag, of which one whole step settles.
TEST(Writeback, WritesOfAnySizeSettleEverythingUpToTheLagOnceAndNothingCloser)
{
    using engine::taskfiles::settledBehind;
    using engine::taskfiles::WritebackLag;
    using engine::taskfiles::WritebackStep;
    // What is settled at the end is worked out by hand: the whole steps that lie at least the lag behind the
    // last byte written.
    const struct {
        const char* name;
        std::vector<qint64> writes; // sizes, in order; the last one repeats until total
        qint64 total;
        qint64 settled;
    } cases[] = {
        { "chunks of one MiB", { MiB }, WritebackLag + 5 * MiB, 5 * MiB },
        { "chunks of one byte over", { MiB + 1 }, 2 * WritebackLag + 3, WritebackLag },
        { "short pieces across the step", { 7, WritebackStep - 3, 4095 },
            WritebackLag + 3 * WritebackStep + 11, 3 * WritebackStep },
        { "one write of it all", { 3 * WritebackLag + 12345 }, 3 * WritebackLag + 12345, 2 * WritebackLag },
        { "ends within the lag", { MiB }, WritebackLag, 0 },
        { "shorter than the lag", { MiB }, 3 * MiB, 0 },
        { "ends right after a step", { WritebackLag, WritebackStep + 1 }, WritebackLag + WritebackStep + 1,
            WritebackStep },
        { "ends a byte before a step", { MiB }, WritebackLag + 2 * WritebackStep - 1, WritebackStep },
        { "ends on a step", { 4096 }, WritebackLag + 2 * WritebackStep, 2 * WritebackStep },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qint64 written = 0;
        qint64 settled = 0;
        // Write i takes writes[i] or, past the end of the list, its last size again; n is cut to
        // what is left, so the total is reached exactly.
        for (size_t i = 0; written < c.total; ++i) {
            const qint64 n = std::min(c.writes[std::min(i, c.writes.size() - 1)], c.total - written);
            const engine::taskfiles::ByteRange r = settledBehind(written, written + n);
            written += n;
            // A write that settles nothing answers an empty range, which is skipped and leaves
            // settled where it was.
            if (r.end <= r.begin) continue;
            // Each new range begins where the last one ended: no byte is settled twice and none is
            // skipped.
            ASSERT_EQ(r.begin, settled) << "after " << written << " bytes";
            EXPECT_EQ(r.end % WritebackStep, 0);
            EXPECT_LE(r.end, written - WritebackLag);
            settled = r.end;
        }
        EXPECT_EQ(settled, c.settled);
    }
}

// The same bytes are cut by the step and by split starting at 1, and both folders must hold the
// same names with identical contents. Example: 1 byte with parts of 1000 gives data.bin.001 alone;
// 3 MiB in MiB parts gives three full parts.
TEST_F(CutStep, PartsEqualThoseOfCoreutilsSplit)
{
    const struct {
        qint64 size;
        qint64 partSize;
    } cases[] = { { 1, 1000 }, { 3 * 4096, 4096 }, { MiB + 7, 100000 }, { 3 * MiB, MiB },
        { 2 * MiB + 3, 3 * MiB } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Seeding with the size gives each case different bytes.
        const QByteArray bytes = randomBytes(c.size, quint32(c.size));
        const QString ours = freshFolder();
        const QString theirs = freshFolder();
        const QString source = writeFile(freshFolder() + QStringLiteral("/data.bin"), bytes);
        writeFile(theirs + QStringLiteral("/data.bin"), bytes);
        ASSERT_TRUE(split(theirs, QStringLiteral("data.bin"), c.partSize, 1));
        // The source copy is taken out so that only split's parts are compared with the step's.
        QFile::remove(theirs + QStringLiteral("/data.bin"));

        RecordingList list;
        auto task = cutTask(list, source, ours, c.partSize);
        ASSERT_TRUE(runTask(task));
        ASSERT_EQ(task->result(), Outcome::Completed);
        ASSERT_EQ(entries(ours), entries(theirs));
        for (const QString& n : entries(ours))
            EXPECT_TRUE(readFile(ours + QLatin1Char('/') + n) == readFile(theirs + QLatin1Char('/') + n))
                << n.toStdString();
    }
}

// The parts lie on the disk and both the source and the glued output on /dev/shm, so both the cut
// and the glue cross file systems.
TEST_F(CutStep, CutAndGlueCopyBetweenFileSystemsToo)
{
    // Between a memory file system and the disk the kernel will not copy file to file: the bytes then go
    // through the step's own buffer.
    QTemporaryDir memory(QStringLiteral("/dev/shm/kavelin-test-XXXXXX"));
    // Equal device numbers mean /dev/shm is on the same file system as the test's root, which
    // would not test the crossing, so the test is skipped then too.
    struct stat a, b;
    if (!memory.isValid() || ::stat(QFile::encodeName(memory.path()).constData(), &a) != 0
        || ::stat(QFile::encodeName(privateRoot()).constData(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";

    const QByteArray bytes = randomBytes(2 * MiB + MiB / 2 + 17, 21);
    const QString source = writeFile(memory.path() + QStringLiteral("/far.bin"), bytes);
    const QString parts = freshFolder();
    RecordingList cutList;
    // 2.5 MiB + 17 bytes in parts of MiB + 3 gives MiB + 3, MiB + 3 and a last part of 0.5 MiB +
    // 11.
    auto cut = cutTask(cutList, source, parts, MiB + 3);
    ASSERT_TRUE(runTask(cut));
    ASSERT_EQ(cut->result(), Outcome::Completed);
    EXPECT_EQ(entries(parts), QStringList({ "far.bin.001", "far.bin.002", "far.bin.003" }));
    EXPECT_EQ(QFileInfo(parts + QStringLiteral("/far.bin.002")).size(), MiB + 3);

    const QString out = memory.path() + QStringLiteral("/out");
    QDir().mkpath(out);
    RecordingList glueList;
    // The glue starts from the last part; the whole series is still found beside it.
    auto glue = glueTask(glueList, parts + QStringLiteral("/far.bin.003"), out);
    ASSERT_TRUE(runTask(glue));
    EXPECT_EQ(glue->result(), Outcome::Completed);
    EXPECT_TRUE(readFile(out + QStringLiteral("/far.bin")) == bytes);
}

// The free base puts the number before the first dot: "movie.mkv" becomes "movie 1.mkv",
// "archive.tar.gz" becomes "archive 1.tar.gz", "data" with no dot becomes "data 1", and the hidden
// ".movie.mkv" becomes " 1.movie.mkv". Each count goes on while any part of the counted base is
// present, as "taken twice" shows with movie 1.mkv.002 pushing on to "movie 2.mkv".
TEST_F(PartSeries, BaseNameCountsUpWhileTheFolderHoldsAnyPartOfIt)
{
    const struct {
        const char* what;
        QStringList present;
        const char* name;
        const char* expected;
    } cases[] = {
        { "part within 1 to 100", { "movie.mkv.037" }, "movie.mkv", "movie 1.mkv" },
        { "part 000", { "movie.mkv.000" }, "movie.mkv", "movie 1.mkv" },
        { "part above 100", { "movie.mkv.101" }, "movie.mkv", "movie 1.mkv" },
        { "four digits", { "movie.mkv.1000" }, "movie.mkv", "movie 1.mkv" },
        { ".download", { "movie.mkv.005.download" }, "movie.mkv", "movie 1.mkv" },
        { ".part", { "movie.mkv.005.part" }, "movie.mkv", "movie 1.mkv" },
        { ".crdownload", { "movie.mkv.005.crdownload" }, "movie.mkv", "movie 1.mkv" },
        { "hidden part", { ".movie.mkv.001" }, ".movie.mkv", " 1.movie.mkv" },
        { "unlocked file named like a temporary", { ".movie.mkv.001.kavelin-Ab12Cd" }, "movie.mkv",
            "movie.mkv" },
        { "taken twice", { "movie.mkv.001", "movie 1.mkv.002" }, "movie.mkv", "movie 2.mkv" },
        { "double extension", { "archive.tar.gz.001" }, "archive.tar.gz", "archive 1.tar.gz" },
        { "no dot", { "data.001" }, "data", "data 1" },
        { "names that are no parts",
            { "movie.mkv", "movie.mkv.01", "movie.mkv.abc", "movie.mkv.001x", "Movie.mkv.001",
                "movie.mkv.005.zip", "movie.mkv.005.Part", "movie.mkv-old.009", "movie.mkv.005.part.1" },
            "movie.mkv", "movie.mkv" },
        { "empty folder", {}, "movie.mkv", "movie.mkv" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = freshFolder();
        // Only the names matter here; every file holds the same single byte.
        for (const QString& n : c.present)
            writeFile(folder + QLatin1Char('/') + n, "x");
        EXPECT_EQ(engine::partseries::uniquePartBase(QString::fromLatin1(c.name), platform::Item(folder)),
            QString::fromLatin1(c.expected));
    }
    // A link that points nowhere is still a name in the folder.
    const QString folder = freshFolder();
    // A dangling link is made on purpose, since its name alone must make clip.mp4 taken.
    ASSERT_EQ(::symlink("/nonexistent/target",
                  QFile::encodeName(folder + QStringLiteral("/clip.mp4.002")).constData()),
        0);
    EXPECT_EQ(engine::partseries::uniquePartBase(QStringLiteral("clip.mp4"), platform::Item(folder)),
        QStringLiteral("clip 1.mp4"));
}

TEST_F(CutStep, CutBesideForeignPartsUsesTheFreeBaseAndLeavesThemAlone)
{
    const QString out = freshFolder();
    const QString foreign = writeFile(out + QStringLiteral("/movie.mkv.037"), "not ours");
    // 25 bytes in parts of 10 give three parts under the free base.
    const QString source = writeFile(freshFolder() + QStringLiteral("/movie.mkv"), randomBytes(25, 1));
    RecordingList list;
    auto task = cutTask(list, source, out, 10);
    ASSERT_TRUE(runTask(task));
    EXPECT_EQ(task->result(), Outcome::Completed);
    // The foreign .037 is enough to take movie.mkv, so the cut goes on under "movie 1.mkv".
    EXPECT_EQ(stepOf(task).fileName, QStringLiteral("movie 1.mkv"));
    EXPECT_EQ(entries(out),
        QStringList({ "movie 1.mkv.001", "movie 1.mkv.002", "movie 1.mkv.003", "movie.mkv.037" }));
    // The foreign part is neither moved nor written over.
    EXPECT_EQ(readFile(foreign), QByteArray("not ours"));
}

TEST_F(CutStep, CutThenGlueRestoresTheSource)
{
    // Runs once keeping the glued parts and once trashing them; tag() keeps the two rounds' names
    // apart in the shared trash.
    for (const bool moveParts : { false, true }) {
        SCOPED_TRACE(moveParts);
        usePreferences(moveParts);
        const QString name = QStringLiteral("round%1.iso").arg(tag());
        const QString source
            = writeFile(freshFolder() + QLatin1Char('/') + name, randomBytes(3 * MiB + 12345, 11));
        const QString parts = freshFolder();
        RecordingList cutList;
        // 3 MiB + 12345 bytes in MiB parts give four parts, the last one 12345 bytes.
        auto cut = cutTask(cutList, source, parts, MiB);
        ASSERT_TRUE(runTask(cut));
        ASSERT_EQ(cut->result(), Outcome::Completed);
        const QStringList made = entries(parts);
        ASSERT_EQ(made.size(), 4);

        const QString out = freshFolder();
        RecordingList glueList;
        // The glue starts from part 2, in the middle of the series.
        auto glue = glueTask(glueList, parts + QLatin1Char('/') + name + QStringLiteral(".002"), out);
        ASSERT_TRUE(runTask(glue));
        EXPECT_EQ(glue->result(), Outcome::Completed);
        EXPECT_EQ(entries(out), QStringList { name });
        EXPECT_TRUE(readFile(out + QLatin1Char('/') + name) == readFile(source));
        EXPECT_EQ(pathsOf(stepOf(glue).outputs), QStringList { out + QLatin1Char('/') + name });
        // Glued parts go to the trash only when the user wants it.
        EXPECT_EQ(entries(parts), moveParts ? QStringList() : made);
        for (const QString& n : made)
            EXPECT_EQ(inTrash(n), moveParts) << n.toStdString();
        // The last status names part 4, the last one glued.
        EXPECT_EQ(glueList.statuses.last(), languageText("MainStatusAddingPart", QStringLiteral("4")));
    }
}

TEST_F(GlueStep, GlueJoinsSeriesMadeBySplitFromWhicheverPartIsChosen)
{
    // 99877 bytes in parts of 20000 give five parts, the last 19877 bytes.
    const QByteArray bytes = randomBytes(5 * 20000 - 123, 5);
    for (const int start : { 0, 1 }) {
        // chosen is an index into the five parts, so the part's number is start + chosen.
        for (const int chosen : { 0, 2, 4 }) { // first, middle, last of five
            SCOPED_TRACE(QStringLiteral("from %1, part %2").arg(start).arg(start + chosen).toStdString());
            const QString name = QStringLiteral("split%1.dat").arg(tag());
            const QString parts = freshFolder();
            writeFile(parts + QLatin1Char('/') + name, bytes);
            ASSERT_TRUE(split(parts, name, 20000, start));
            QFile::remove(parts + QLatin1Char('/') + name);
            const QStringList made = entries(parts);
            ASSERT_EQ(made.size(), 5);

            const QString out = freshFolder();
            RecordingList list;
            auto task = glueTask(list, parts + QLatin1Char('/') + made.at(chosen), out);
            ASSERT_TRUE(runTask(task));
            EXPECT_EQ(task->result(), Outcome::Completed);
            EXPECT_TRUE(readFile(out + QLatin1Char('/') + name) == bytes);
            // The parts folder keeps its five parts because the fixture's preference keeps them.
            EXPECT_EQ(entries(parts), made); // kept: the preference is off
            // Five parts of under one MiB each.
            EXPECT_EQ(stepOf(task).progressMaximum, 5);
            EXPECT_EQ(stepOf(task).progress, 5);
            // The last status names the last part's number, which is 4 for a series from .000 and
            // 5 from .001.
            EXPECT_EQ(list.statuses.last(), languageText("MainStatusAddingPart", QString::number(start + 4)));
            EXPECT_TRUE(host->partQuestions.isEmpty());
        }
    }
}

// The step is built by hand so that the parts folder is not the chosen file's parent.
TEST_F(GlueStep, GlueTakesEveryPartFromItsPartsFolder)
{
    // The chosen file lies elsewhere; the series, part .000 included, is read from the parts folder.
    const QString parts = freshFolder();
    writeFile(parts + QStringLiteral("/zero.bin.000"), "a");
    writeFile(parts + QStringLiteral("/zero.bin.001"), "b");
    writeFile(parts + QStringLiteral("/zero.bin.002"), "c");
    const QString chosen = writeFile(freshFolder() + QStringLiteral("/zero.bin.001"), "b");
    const QString out = freshFolder();
    RecordingList list;
    auto task = newTask(list);
    task->inputs = { platform::Item(chosen) };
    task->steps.push_back(engine::requestrules::glueStep(*task, platform::Item(parts), platform::Item(out)));
    ASSERT_TRUE(runTask(task));
    EXPECT_EQ(task->result(), Outcome::Completed);
    // "abc" shows that .000 and .002, which exist only in the parts folder, were glued around the
    // chosen part.
    EXPECT_EQ(readFile(out + QStringLiteral("/zero.bin")), QByteArray("abc"));
    EXPECT_EQ(stepOf(task).progressMaximum, 3);
}

// Glued output takes the free name beside an existing file, as the cut's free base does.
TEST_F(GlueStep, GlueWritesBesideAnExistingFileOfTheSameName)
{
    const QString parts = freshFolder();
    writeFile(parts + QStringLiteral("/movie.mkv.001"), "abc");
    writeFile(parts + QStringLiteral("/movie.mkv.002"), "de");
    const QString out = freshFolder();
    writeFile(out + QStringLiteral("/movie.mkv"), "older");
    RecordingList list;
    auto task = glueTask(list, parts + QStringLiteral("/movie.mkv.001"), out);
    ASSERT_TRUE(runTask(task));
    EXPECT_EQ(task->result(), Outcome::Completed);
    EXPECT_EQ(readFile(out + QStringLiteral("/movie 1.mkv")), QByteArray("abcde"));
    EXPECT_EQ(readFile(out + QStringLiteral("/movie.mkv")), QByteArray("older"));
}

TEST_F(GlueStep, GlueEndsWithoutAQuestionWhenNoLaterPartExists)
{
    // Names that merely begin like the series are no part of it.
    const QString parts = freshFolder();
    // Each part holds its own name, so the output shows which parts were glued and in what order.
    for (const char* n : { "x.001", "x.002", "x.003" })
        writeFile(parts + QLatin1Char('/') + QLatin1String(n), n);
    // Each of these differs from a member: another base, a trailing suffix, letters, too few
    // digits, another case or extra letters.
    for (const char* n : { "x-old.009", "x.009.bak", "x.1a", "x.05", "X.009", "x.009x" })
        writeFile(parts + QLatin1Char('/') + QLatin1String(n), "foreign");
    const QString out = freshFolder();
    RecordingList list;
    auto task = glueTask(list, parts + QStringLiteral("/x.001"), out);
    ASSERT_TRUE(runTask(task));
    EXPECT_EQ(task->result(), Outcome::Completed);
    // Three parts in order; none of the foreign files were taken.
    EXPECT_EQ(readFile(out + QStringLiteral("/x")), QByteArray("x.001x.002x.003"));
    EXPECT_TRUE(host->partQuestions.isEmpty());
    EXPECT_EQ(stepOf(task).progressMaximum, 3);
}

// Parts 1, 2 and 4 (or 4 still downloading) are made, so part 3 is missing. With the trash
// preference on, the chosen file is glued as part 3 and goes with the others; with no answer the
// glue is cancelled and nothing moves.
TEST_F(GlueStep, MissingMiddlePartIsAskedFor)
{
    usePreferences(true);
    const struct {
        const char* what;
        bool answer;
        bool laterIsDownload; // the part after the gap is still downloading
    } cases[] = {
        { "a file is chosen", true, false },
        { "the question is cancelled", false, false },
        { "the gap lies before a download", false, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Questions pile up in the shared host, so they are cleared for each case to count exactly
        // one.
        host->partQuestions.clear();
        const QString name = QStringLiteral("gap%1.bin").arg(tag());
        const QString parts = freshFolder();
        writeFile(parts + QLatin1Char('/') + name + QStringLiteral(".001"), "one,");
        writeFile(parts + QLatin1Char('/') + name + QStringLiteral(".002"), "two,");
        writeFile(parts + QLatin1Char('/') + name
                + (c.laterIsDownload ? QStringLiteral(".004.part") : QStringLiteral(".004")),
            "four");
        // The answer lies in another folder under a name with nothing of the series in it.
        const QString chosen = writeFile(freshFolder() + QStringLiteral("/found%1").arg(tag()), "three,");
        // Only the first case answers; the host takes its answer on use, so later cases find none
        // and their question is cancelled.
        if (c.answer) host->partAnswers = { chosen };
        const QStringList before = entries(parts);

        const QString out = freshFolder();
        RecordingList list;
        auto task = glueTask(list, parts + QLatin1Char('/') + name + QStringLiteral(".001"), out);
        ASSERT_TRUE(runTask(task));

        ASSERT_EQ(host->partQuestions.size(), 1);
        const engine::MissingPartQuestion& r = host->partQuestions.first();
        EXPECT_EQ(r.title, languageText("MainMissingFileQuestion", name + QStringLiteral(".003")));
        EXPECT_EQ(r.explanation, languageText("MainMissingFileExplanation", core::appName()));
        // The question points to the parts folder, where the missing part was looked for.
        EXPECT_EQ(r.folder.path(), platform::Item(parts).path());
        EXPECT_TRUE(host->errors.isEmpty());
        if (c.answer) {
            EXPECT_EQ(task->result(), Outcome::Completed);
            EXPECT_EQ(readFile(out + QLatin1Char('/') + name), QByteArray("one,two,three,four"));
            // The chosen file was glued as part 3 and goes to the trash with the others.
            EXPECT_FALSE(QFileInfo::exists(chosen));
            EXPECT_TRUE(entries(parts).isEmpty());
        } else {
            EXPECT_EQ(task->result(), Outcome::Cancelled);
            // The unfinished output is deleted with its temporary, not kept in the trash.
            EXPECT_TRUE(entries(out).isEmpty());
            EXPECT_FALSE(inTrash(name));
            EXPECT_EQ(entries(parts), before);
            EXPECT_TRUE(QFileInfo::exists(chosen));
        }
    }
}

// Part 2 is missing, so the glue asks for it. onQuestion answers with the /proc/self/fd link of
// the descriptor this process holds in the output folder, which reaches the output even when it
// has no name. The glue must fail once, naming the part-is-output reason, leave no output and
// leave both parts.
TEST_F(GlueStep, ChoosingTheOutputItselfFailsInsteadOfGrowingForEver)
{
    // The output has no name yet when the question comes, or a hidden one: the answer is the file that
    // this process holds open in the output folder, as /proc shows it.
    const QString parts = freshFolder();
    writeFile(parts + QStringLiteral("/self.bin.001"), "a");
    writeFile(parts + QStringLiteral("/self.bin.003"), "c");
    const QString out = freshFolder();
    host->onQuestion = [this, out] {
        const QString fds = QStringLiteral("/proc/self/fd");
        // QDir::System keeps entries whose targets are not plain existing files in the listing, as
        // the link of an output without a name is.
        for (const QString& fd : QDir(fds).entryList(QDir::Files | QDir::System)) {
            const QString path = fds + QLatin1Char('/') + fd;
            // The trailing slash keeps a folder whose name merely begins like out from matching.
            if (!QFile::symLinkTarget(path).startsWith(out + QLatin1Char('/'))) continue;
            // The first match is the answer; the hook runs before the answer is read, so setting
            // partAnswers here is in time.
            host->partAnswers = { path };
            return;
        }
    };
    RecordingList list;
    auto task = glueTask(list, parts + QStringLiteral("/self.bin.001"), out);
    ASSERT_TRUE(runTask(task));
    ASSERT_EQ(host->partQuestions.size(), 1);
    EXPECT_EQ(task->result(), Outcome::Failed);
    ASSERT_EQ(host->errors.size(), 1);
    EXPECT_TRUE(
        host->errors.first().contains(core::multilingual::getString(QStringLiteral("AppErrorPartIsOutput"))));
    EXPECT_TRUE(entries(out).isEmpty());
    EXPECT_EQ(entries(parts), QStringList({ "self.bin.001", "self.bin.003" }));
}

// Part 3 is still downloading under a marker, sometimes with a placeholder under its own name.
// Once the row shows "waiting for part 3", onRefresh renames the download to the part's name as a
// finished download would, and the glue must go on and complete. In the last case the download
// appears only once part 1 is being read, after the series was listed.
TEST_F(GlueStep, GlueWaitsWhileAPartIsStillDownloading)
{
    const struct {
        const char* what;
        const char* plainWhileWaiting; // what the browser shows under the part's own name, if anything
        const char* marker;
        bool resumed = false; // the download starts again only after the glue has listed the series
    } cases[] = {
        { "download file only", nullptr, ".download" },
        { "empty part beside .part", "", ".part" },
        { "short part beside .crdownload", "thr", ".crdownload" },
        { "download resumed after the glue began", "thr", ".part", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QStringLiteral("wait%1.bin").arg(tag());
        const QString parts = freshFolder();
        const QString p = parts + QLatin1Char('/') + name;
        writeFile(p + QStringLiteral(".001"), "one,");
        writeFile(p + QStringLiteral(".002"), "two,");
        if (c.plainWhileWaiting) writeFile(p + QStringLiteral(".003"), c.plainWhileWaiting);
        const QString downloading = p + QStringLiteral(".003") + QLatin1String(c.marker);
        if (!c.resumed) writeFile(downloading, "three");

        const QString out = freshFolder();
        HookList list;
        const QString waiting = languageText("MainStatusWaiting", QStringLiteral("3"));
        bool completed = false;
        // completed makes the rename happen once, however often the row refreshes afterwards.
        list.onRefresh = [&] {
            // The browser finishes: the download takes the part's own name.
            if (completed || !list.statuses.contains(waiting)) return;
            completed = true;
            // rename replaces a placeholder of the part's own name when there is one.
            ASSERT_EQ(std::rename(QFile::encodeName(downloading).constData(),
                          QFile::encodeName(p + QStringLiteral(".003")).constData()),
                0);
        };
        auto task = glueTask(list, p + QStringLiteral(".001"), out);
        if (c.resumed) {
            // done == 0 at part 1 is the moment part 1 begins, after the series was listed.
            task->observer = watchChunks([&](const platform::Item& part, qint64 done) {
                if (part.name() == name + QStringLiteral(".001") && done == 0)
                    writeFile(downloading, "three");
            });
        }
        ASSERT_TRUE(runTask(task));
        EXPECT_TRUE(completed);
        EXPECT_EQ(task->result(), Outcome::Completed);
        EXPECT_EQ(readFile(out + QLatin1Char('/') + name), QByteArray("one,two,three"));
        // The part being downloaded counts from the start.
        EXPECT_EQ(stepOf(task).progressMaximum, 3);
        EXPECT_EQ(list.statuses.last(), languageText("MainStatusAddingPart", QStringLiteral("3")));
    }
}

TEST_F(GlueStep, CancelWhileWaitingForADownloadEndsTheGlue)
{
    const QString parts = freshFolder();
    writeFile(parts + QStringLiteral("/never.bin.001"), "one");
    writeFile(parts + QStringLiteral("/never.bin.002.download"), "tw");
    const QString out = freshFolder();
    HookList list;
    bool cancelled = false;
    // Once the row shows "waiting for part 2", the row is cancelled from the main thread, as the
    // stop button does.
    list.onRefresh = [&] {
        if (cancelled || !list.statuses.contains(languageText("MainStatusWaiting", QStringLiteral("2"))))
            return;
        cancelled = true;
        list.cancelRow(0);
    };
    auto task = glueTask(list, parts + QStringLiteral("/never.bin.001"), out);
    // The bound only keeps a wait that never wakes from hanging the run.
    ASSERT_TRUE(runTask(task, 20000));
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(task->result(), Outcome::Cancelled);
    // The unfinished output is deleted with its temporary; no part goes anywhere.
    EXPECT_TRUE(entries(out).isEmpty());
    EXPECT_FALSE(inTrash(QStringLiteral("never.bin")));
    EXPECT_EQ(entries(parts), QStringList({ "never.bin.001", "never.bin.002.download" }));
    // A cancelled glue hands nothing to the trash, though the preference is not consulted here.
    EXPECT_TRUE(task->filesToTrash.isEmpty());
}

TEST_F(CutStep, StopMidPartLeavesNoPartAndTrashesNothing)
{
    usePreferences(false); // a stopped task trashes what it made whatever the preference says
    const QString source = writeFile(freshFolder() + QStringLiteral("/early.bin"), randomBytes(5 * MiB, 2));
    const QString out = freshFolder();
    RecordingList list;
    // 5 MiB in 2 MiB parts.
    auto task = cutTask(list, source, out, 2 * MiB);
    // Stopped before it starts, the step notices after its first chunk, half way into part 1: the unfinished
    // part is deleted with its temporary, and nothing has a name that could go to the trash.
    stepOf(task).stop = true;
    ASSERT_TRUE(runTask(task));
    EXPECT_EQ(task->result(), Outcome::Cancelled);
    EXPECT_TRUE(entries(out).isEmpty());
    EXPECT_TRUE(stepOf(task).outputs.isEmpty());
    EXPECT_FALSE(inTrash(QStringLiteral("early.bin.001")));
    // The source itself stays where it is.
    EXPECT_TRUE(QFileInfo::exists(source));
}

TEST_F(CutStep, StopButtonDuringACutLeavesNothingOutsideTheTrash)
{
    // A sparse source costs no disk.
    const QString name = QStringLiteral("live%1.bin").arg(tag());
    // The file is only resized, not written, so its 256 MiB cost no disk; in 16 MiB parts it gives
    // sixteen parts.
    const QString source = freshFolder() + QLatin1Char('/') + name;
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(256 * MiB));
    }
    const QString out = freshFolder();
    RecordingList list;
    auto task = cutTask(list, source, out, 16 * MiB);
    // Held as part 3 begins, when part 2 has its name (part 1 gets its name only when the cut is over),
    // until the stop button has been pressed.
    std::atomic<bool> holding { false };
    std::atomic<bool> release { false };
    // Lets the worker go however the test ends, so that nothing waits for it for ever.
    const std::shared_ptr<void> releaseAtEnd(nullptr, [&release](void*) { release = true; });
    // The worker is held at the first chunk of part 3 until release is set; holding tells the main
    // thread it is there.
    task->observer = watchChunks([&](const platform::Item& part, qint64 done) {
        if (done != 0 || part.name() != name + QStringLiteral(".003")) return;
        holding = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    bool finished = false;
    task->onFinished = [&finished] { finished = true; };
    task->run();
    // Cancelling only while the worker is held fixes what has a name: part 2 named, part 1 not
    // yet, part 3 unfinished.
    ASSERT_TRUE(spinUntil([&] { return holding.load(); }));
    list.cancelRow(0);
    release = true;
    // The worker also has to be gone before the folders are checked, as runTask waits for it.
    ASSERT_TRUE(spinUntil([&] { return finished && core::WorkerThread::runningCount() == 0; }, 120000));
    task->onFinished = nullptr;

    EXPECT_EQ(task->result(), Outcome::Cancelled);
    // The part that had its name is in the trash; part 1 and the unfinished part went with their
    // temporaries.
    EXPECT_TRUE(entries(out).isEmpty());
    // Only part 2 is recorded as an output, the one that had its name when the stop came.
    EXPECT_EQ(pathsOf(stepOf(task).outputs),
        QStringList { out + QLatin1Char('/') + name + QStringLiteral(".002") });
    for (const platform::Item& part : stepOf(task).outputs)
        EXPECT_TRUE(inTrash(part.name())) << part.name().toStdString();
    EXPECT_FALSE(inTrash(name + QStringLiteral(".001")));
    EXPECT_FALSE(inTrash(name + QStringLiteral(".003")));
    EXPECT_TRUE(QFileInfo::exists(source));
}

// Each case builds a failing task and sets culprit to the path that the single error must name;
// keptInInput is what the input folder must still hold. The trash preference is on, so the failed
// task must trash none of what it found, and everything it made goes.
TEST_F(CutStep, FailureTrashesWhatTheTaskMadeAndReportsOnce)
{
    const struct {
        const char* what;
        std::function<std::shared_ptr<engine::Task>(
            RecordingList&, const QString& in, const QString& out, QString& culprit)>
            make;
        QStringList keptInInput;
    } cases[] = {
        { "source gone",
            [](RecordingList& l, const QString& in, const QString& out, QString& culprit) {
                // The source is never written, so the cut fails on opening it and the input folder
                // stays empty.
                culprit = in + QStringLiteral("/gone.bin");
                return cutTask(l, culprit, out, 10);
            },
            {} },
        { "output folder missing",
            [](RecordingList& l, const QString& in, const QString&, QString& culprit) {
                const QString src = writeFile(in + QStringLiteral("/nowhere.bin"), "0123456789abc");
                culprit = in + QStringLiteral("/absent");
                // The output folder is never made, so only the source is left in the input folder.
                return cutTask(l, src, in + QStringLiteral("/absent"), 10);
            },
            { "nowhere.bin" } },
        { "source unreadable after its first part was made",
            [](RecordingList& l, const QString& in, const QString& out, QString& culprit) {
                // A folder under a file's name stands for a source that cannot be read as one.
                culprit = in + QStringLiteral("/folder.bin");
                QDir().mkpath(culprit);
                writeFile(culprit + QStringLiteral("/inside"), "x");
                return cutTask(l, culprit, out, 10);
            },
            { "folder.bin" } },
        { "glued part unreadable",
            [](RecordingList& l, const QString& in, const QString& out, QString& culprit) {
                writeFile(in + QStringLiteral("/broken.bin.001"), "first");
                culprit = in + QStringLiteral("/broken.bin.002");
                // Part 2 is a folder, so the glue fails on it after part 1; all three stay in the
                // input folder.
                QDir().mkpath(culprit);
                writeFile(in + QStringLiteral("/broken.bin.003"), "third");
                return glueTask(l, in + QStringLiteral("/broken.bin.001"), out);
            },
            { "broken.bin.001", "broken.bin.002", "broken.bin.003" } },
    };
    // With the preference to trash, keeping the parts on failure is shown against what a completed
    // glue would do.
    usePreferences(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host->errors.clear();
        const QString in = freshFolder();
        const QString out = freshFolder();
        QString culprit;
        RecordingList list;
        auto task = c.make(list, in, out, culprit);
        ASSERT_TRUE(runTask(task));
        EXPECT_EQ(task->result(), Outcome::Failed);
        ASSERT_EQ(host->errors.size(), 1);
        EXPECT_TRUE(host->errors.first().contains(culprit)) << host->errors.first().toStdString();
        EXPECT_TRUE(entries(out).isEmpty());
        EXPECT_EQ(entries(in), c.keptInInput);
        // The failed task's row has been taken off the list.
        EXPECT_TRUE(list.info.isEmpty()); // the row has gone
    }
}

TEST_F(CutStep, TwoCutsOfOneFileIntoOneFolderNeverShareParts)
{
    // 4 MiB + 5 bytes in MiB parts give five parts for each cut.
    const QString source
        = writeFile(freshFolder() + QStringLiteral("/twin.bin"), randomBytes(4 * MiB + 5, 9));
    const QString out = freshFolder();
    RecordingList listA, listB;
    auto a = cutTask(listA, source, out, MiB);
    auto b = cutTask(listB, source, out, MiB);
    int finished = 0;
    // Both start before either ends; which one gets the plain base depends on timing, so either
    // order passes.
    a->onFinished = [&] { ++finished; };
    b->onFinished = [&] { ++finished; };
    a->run();
    b->run();
    // Only the finishes are waited for here; TearDown waits for the workers.
    ASSERT_TRUE(spinUntil([&] { return finished == 2; }, 120000));
    EXPECT_EQ(a->result(), Outcome::Completed);
    EXPECT_EQ(b->result(), Outcome::Completed);
    const QStringList bases = { stepOf(a).fileName, stepOf(b).fileName };
    EXPECT_TRUE(bases == QStringList({ "twin.bin", "twin 1.bin" })
        || bases == QStringList({ "twin 1.bin", "twin.bin" }))
        << bases.join(QLatin1Char('|')).toStdString();
    for (const auto& t : { a, b }) {
        QByteArray all;
        ASSERT_EQ(stepOf(t).outputs.size(), 5);
        for (const platform::Item& part : stepOf(t).outputs)
            all += readFile(part.path());
        EXPECT_TRUE(all == readFile(source));
    }
    // Five parts each under two bases make ten names, none shared.
    EXPECT_EQ(entries(out).size(), 10);
}

// The entries of folder whose names begin with a dot, in the order entries gives them.
QStringList hiddenIn(const QString& folder)
{
    QStringList hidden;
    for (const QString& name : entries(folder))
        if (name.startsWith(QLatin1Char('.'))) hidden.append(name);
    return hidden;
}

// Whether another process (or another open of the file) could take the lock on the file.
bool lockFree(const QString& path)
{
    // A new open gives a new open file description, and flock locks belong to those, so a lock the
    // cut holds conflicts even within this process. A missing file answers false; any lock taken
    // here goes when the descriptor is closed.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    return free;
}

// Between chunks, every entry of the output folder that is not a whole 2 MiB part other than part
// 1 is recorded, and nothing may be. 5 MiB + 7 bytes give parts of 2, 2 and 1 MiB + 7, so the
// short last part must not have its name while the observer can see it.
TEST_F(CutStep, PartsAndThePackedArchiveHaveNoNamesUntilTheyAreWhole)
{
    const struct {
        const char* what;
        bool pack;
        bool movePartsToTrash;
    } cases[] = {
        { "plain cut", false, false },
        { "packed cut keeping its archive", true, false },
        { "packed cut trashing its archive", true, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        usePreferences(c.movePartsToTrash);
        const QString name = QStringLiteral("whole%1.bin").arg(tag());
        const QByteArray bytes = randomBytes(5 * MiB + 7, 4);
        const QString source = writeFile(freshFolder() + QLatin1Char('/') + name, bytes);
        const QString out = freshFolder();
        // A packed cut slices the archive, so its parts are named after name.zip.
        const QString base = c.pack ? name + QStringLiteral(".zip") : name;
        RecordingList list;
        auto task = newTask(list);
        task->inputs = { platform::Item(source) };
        if (c.pack)
            task->steps.push_back(engine::requestrules::packStep(*task, QString(), platform::Item(out)));
        task->steps.push_back(engine::requestrules::cutStep(*task, 2 * MiB, platform::Item(out)));
        // A run killed at any of these moments leaves what the folder holds then: whole parts under their
        // names (not part 1), and nothing else.
        QStringList seen;
        task->observer = watchChunks([&](const platform::Item&, qint64) {
            for (const QString& entry : entries(out)) {
                // A part other than 1, of the base, and of the full part size is the only entry
                // allowed a name mid-run.
                const bool wholePart = entry != base + QStringLiteral(".001")
                    && entry.startsWith(base + QLatin1Char('.'))
                    && QFileInfo(out + QLatin1Char('/') + entry).size() == 2 * MiB;
                if (!wholePart) seen.append(entry);
            }
        });
        ASSERT_TRUE(runTask(task));
        EXPECT_EQ(task->result(), Outcome::Completed);
        EXPECT_EQ(seen, QStringList());
        const QStringList parts
            = { base + QStringLiteral(".001"), base + QStringLiteral(".002"), base + QStringLiteral(".003") };
        // At the end the archive gets its name when it is kept, or goes to the trash without one.
        const bool archiveKept = c.pack && !c.movePartsToTrash;
        EXPECT_EQ(entries(out), archiveKept ? QStringList { base } + parts : parts);
        // What the parts must join to: the trashed archive, the kept archive, or the source itself
        // for a plain cut.
        const QByteArray cut = c.pack && !archiveKept ? readFile(trashFiles() + QLatin1Char('/') + base)
            : c.pack                                  ? readFile(out + QLatin1Char('/') + base)
                                                      : bytes;
        EXPECT_EQ(concatenation(out, parts), cut);
        EXPECT_EQ(inTrash(base), c.pack && c.movePartsToTrash);
    }
}

// The names that items took in a folder (created, linked or moved there) while it was watched.
class NamesGiven {
public:
    // A non-blocking inotify descriptor watching folder for creations and arrivals by rename; the
    // watch must be added, or no name would ever be seen.
    explicit NamesGiven(const QString& folder)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(
            ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO), 0);
    }
    ~NamesGiven() { ::close(m_fd); }
    NamesGiven(const NamesGiven&) = delete;
    NamesGiven& operator=(const NamesGiven&) = delete;

    // Every name given so far, in order.
    QStringList names()
    {
        // The buffer is aligned for inotify_event. Reads go on until the non-blocking descriptor
        // has nothing left and read stops returning bytes.
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                inotify_event event;
                // Each event is a header followed by len bytes of name; copying the header avoids
                // reading it in place at an offset.
                std::memcpy(&event, buffer + at, sizeof event);
                // An overflow means events were lost, so the names would be incomplete.
                EXPECT_FALSE(event.mask & IN_Q_OVERFLOW);
                // decodeName stops at the name's first NUL, which drops the padding; names stay in
                // m_names across calls.
                if (event.len > 0) m_names.append(QFile::decodeName(buffer + at + sizeof event));
                at += ssize_t(sizeof event + event.len);
            }
        }
        return m_names;
    }

private:
    int m_fd;
    QStringList m_names;
};

// What the trash's info file for name says the trashed item's path was; empty when there is none.
QString trashedFrom(const QString& name)
{
    // Reads info/<name>.trashinfo from the test trash and answers the percent-decoded Path= line;
    // a missing file or line gives an empty string.
    const QByteArray info
        = readFile(privateRoot() + QStringLiteral("/data/Trash/info/") + name + QStringLiteral(".trashinfo"));
    for (const QByteArray& line : info.split('\n'))
        if (line.startsWith("Path=")) return QFile::decodeName(QByteArray::fromPercentEncoding(line.mid(5)));
    return {};
}

// A packed cut over every mix of hidden or unnamed temporaries, keeping or trashing its archive,
// and a trash that works or refuses. 3 MiB + 11 bytes packed give two 2 MiB parts. NamesGiven sees
// every name the folder got, and the archive's must be among them only when it is kept.
TEST_F(CutStep, APackedCutsArchiveTakesANameInTheOutputFolderOnlyWhenItIsKept)
{
    const struct {
        const char* what;
        bool hidden; // the archive waits under a hidden name, as on a file system that has no unnamed files
        bool movePartsToTrash;
        bool trashWorks;
    } cases[] = {
        { "unnamed, kept", false, false, true },
        { "hidden, kept", true, false, true },
        { "unnamed, to the trash", false, true, true },
        { "hidden, to the trash", true, true, true },
        { "unnamed, refused by the trash", false, true, false },
        { "hidden, refused by the trash", true, true, false },
    };
    // The data home is kept so it can be put back after each run.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        usePreferences(c.movePartsToTrash);
        host->notes.clear();
        host->trashSounds = 0;
        const QString name = QStringLiteral("archive%1.bin").arg(tag());
        const QByteArray bytes = randomBytes(3 * MiB + 11, 21);
        const QString source = writeFile(freshFolder() + QLatin1Char('/') + name, bytes);
        const QString out = freshFolder();
        const QString archive = name + QStringLiteral(".zip");
        const QStringList parts = { archive + QStringLiteral(".001"), archive + QStringLiteral(".002") };
        RecordingList list;
        auto task = newTask(list);
        task->inputs = { platform::Item(source) };
        task->steps.push_back(engine::requestrules::packStep(*task, QString(), platform::Item(out)));
        task->steps.push_back(engine::requestrules::cutStep(*task, 2 * MiB, platform::Item(out)));
        // The setting goes to both steps, pack and cut.
        for (const auto& step : task->steps)
            step->writing.hiddenTemporaries = c.hidden;
        // No trash can be made where the data folder is a file.
        const QString notFolder = writeFile(freshFolder() + QStringLiteral("/data"), "");
        // With XDG_DATA_HOME on a file, no trash can be made; it is put back right after the run
        // and before the assertion, so a failure does not leave it changed.
        if (!c.trashWorks) qputenv("XDG_DATA_HOME", QFile::encodeName(notFolder));
        NamesGiven given(out);
        const bool ran = runTask(task);
        qputenv("XDG_DATA_HOME", dataHome);
        ASSERT_TRUE(ran);
        EXPECT_EQ(task->result(), Outcome::Completed);

        const bool kept = !c.movePartsToTrash;
        // trashed: the preference asked for the trash and the trash accepted.
        const bool trashed = c.movePartsToTrash && c.trashWorks;
        // Whatever else took a name in the folder, this one did so only when it stays.
        EXPECT_EQ(given.names().contains(archive), kept)
            << given.names().join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(entries(out), kept ? QStringList { archive } + parts : parts);
        EXPECT_EQ(inTrash(archive), trashed);
        // A sound plays only when something went to the trash.
        EXPECT_EQ(host->trashSounds, trashed ? 1 : 0);
        if (kept) {
            EXPECT_EQ(concatenation(out, parts), readFile(out + QLatin1Char('/') + archive));
        }
        if (trashed) {
            EXPECT_EQ(concatenation(out, parts), readFile(trashFiles() + QLatin1Char('/') + archive));
            // The trash records the archive as coming from the output folder under its own name.
            EXPECT_EQ(trashedFrom(archive), out + QLatin1Char('/') + archive);
        }
        // One the trash refuses is gone, and the note says so.
        const QString refused = languageText("AppErrorTrashUsedDeleted",
            core::namedisplay::displayNames({ out + QLatin1Char('/') + archive },
                { engine::errorText(platform::systemError(ENOTDIR, notFolder)) }));
        // With the trash refusing, the archive is deleted and the host gets one note built from
        // the ENOTDIR error on notFolder.
        EXPECT_EQ(host->notes, c.trashWorks ? QStringList() : QStringList { refused });
    }
}

// The entries of /proc/self/fd; the tests only use differences, so the listing's own descriptor
// cancels out.
int openDescriptors()
{
    return int(entries(QStringLiteral("/proc/self/fd")).size());
}

// What has a name in folder: its entries but the hidden temporaries.
QStringList namedIn(const QString& folder)
{
    QStringList named;
    for (const QString& entry : entries(folder))
        if (!engine::taskfiles::nameOfTemporary(entry)) named.append(entry);
    return named;
}

// The numbers of the parts of base named in folder, in order; anything else as -1.
std::vector<qint64> partNumbers(const QString& folder, const QString& base)
{
    std::vector<qint64> numbers;
    for (const QString& entry : namedIn(folder)) {
        bool ok = entry.startsWith(base + QLatin1Char('.'));
        const qint64 n = ok ? entry.mid(base.size() + 1).toLongLong(&ok) : -1;
        numbers.push_back(ok ? n : -1);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// 2 to last, as a cut names them before part 1.
std::vector<qint64> laterParts(qint64 last)
{
    std::vector<qint64> numbers;
    for (qint64 n = 2; n <= last; ++n)
        numbers.push_back(n);
    return numbers;
}

// Parts of 1 KiB, so c.parts parts with the last one 5 bytes short. A byte bound of 4 KiB allows 4
// parts a batch; a descriptor bound of 6 allows 6, or 3 with hidden temporaries. The checks: parts
// get names as 2 up to some part, never more than one batch between two looks, descriptors within
// the bound, then all parts and a glue back to the source.
TEST_F(CutStep, PartsGetTheirNamesInOrderAndInBatchesWithinTheirBounds)
{
    usePreferences(false);
    const qint64 KiB = 1024;
    // Parts of 1 KiB, the last one 5 bytes short. After the first batch (parts 1 and 2) a batch holds at
    // most as many parts as the bytes or the descriptors allow (hidden temporaries hold two each): the
    // counts end a batch one part short, exactly, and one part over.
    const struct {
        const char* what;
        bool hidden;
        int descriptors; // 0: the bounds of the program
        qint64 bytes;
        qint64 parts;
        qint64 largestBatch;
    } cases[] = {
        { "one part", false, 0, 0, 1, 1 },
        { "two parts", false, 0, 0, 2, 1 },
        { "bytes bound, one short", false, 0, 4 * KiB, 5, 4 },
        { "bytes bound, exactly", false, 0, 4 * KiB, 6, 4 },
        { "bytes bound, one over", false, 0, 4 * KiB, 7, 4 },
        { "descriptors bound, one short", false, 6, 0, 7, 6 },
        { "descriptors bound, exactly", false, 6, 0, 8, 6 },
        { "descriptors bound, one over", false, 6, 0, 9, 6 },
        { "hidden, descriptors bound, one short", true, 6, 0, 4, 3 },
        { "hidden, descriptors bound, exactly", true, 6, 0, 5, 3 },
        { "hidden, descriptors bound, one over", true, 6, 0, 6, 3 },
        { "the program's bounds", false, 0, 0, 600, engine::taskfiles::DurableBatch::MaxDescriptors },
        { "the program's bounds, hidden", true, 0, 0, 600,
            engine::taskfiles::DurableBatch::MaxDescriptors / 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QStringLiteral("batch%1.bin").arg(tag());
        const QByteArray bytes = randomBytes(c.parts * KiB - 5, 12);
        const QString source = writeFile(freshFolder() + QLatin1Char('/') + name, bytes);
        const QString out = freshFolder();
        RecordingList list;
        auto task = cutTask(list, source, out, KiB);
        // The step's write settings are changed before the run starts.
        engine::taskfiles::WriteSettings& writing = stepOf(task).writing;
        writing.hiddenTemporaries = c.hidden;
        if (c.descriptors > 0) writing.batchDescriptors = c.descriptors;
        if (c.bytes > 0) writing.batchBytes = c.bytes;
        // Seen between chunks: the parts named so far are 2 to some part, never part 1, and the most named
        // at once (between two looks) is one batch; one is synced while the next is written.
        const int descriptorsBefore = openDescriptors();
        int mostDescriptors = 0;
        qint64 namedBefore = 0;
        qint64 mostAtOnce = 0;
        bool inOrder = true;
        // When no part or only non-parts have names, last is 1; any non-part then makes named
        // differ from the empty laterParts(1), so a stray name fails the order check.
        const auto look = [&] {
            const std::vector<qint64> named = partNumbers(out, name);
            const qint64 last = named.empty() || named.back() < 0 ? 1 : named.back();
            inOrder = inOrder && (named.empty() || named == laterParts(last));
            // The growth since the last look is how many names came at once.
            mostAtOnce = std::max(mostAtOnce, qint64(named.size()) - namedBefore);
            namedBefore = qint64(named.size());
        };
        task->observer = watchChunks([&](const platform::Item&, qint64 done) {
            // A look at the start of each part; descriptors are counted at every chunk.
            if (done == 0) look();
            mostDescriptors = std::max(mostDescriptors, openDescriptors() - descriptorsBefore);
        });
        ASSERT_TRUE(runTask(task));
        ASSERT_EQ(task->result(), Outcome::Completed);
        EXPECT_TRUE(inOrder);
        EXPECT_LE(mostAtOnce, c.largestBatch);
        // After the last look: the batch that was being synced, the last one, and part 1.
        EXPECT_LE(c.parts - 1 - namedBefore, 2 * c.largestBatch);
        // The batch's descriptors, the part being written, part 1 and the folders.
        EXPECT_LE(mostDescriptors,
            (c.descriptors > 0 ? c.descriptors : engine::taskfiles::DurableBatch::MaxDescriptors) + 8);

        std::vector<qint64> all = laterParts(c.parts);
        // Part 1 is named last, so the full list is 1 followed by 2 to the last.
        all.insert(all.begin(), 1);
        EXPECT_EQ(partNumbers(out, name), all);
        const QString glued = freshFolder();
        RecordingList glueList;
        auto glue = glueTask(glueList, out + QLatin1Char('/') + name + QStringLiteral(".001"), glued);
        ASSERT_TRUE(runTask(glue));
        EXPECT_EQ(glue->result(), Outcome::Completed);
        EXPECT_TRUE(readFile(glued + QLatin1Char('/') + name) == bytes);
    }
}

// 100 KiB in 1 KiB parts give 100 parts; the stop comes when part 40 begins. Parts 1 and 39 have
// no names then, and the names that exist must be exactly the outputs, all moved to the trash
// though the preference keeps parts.
TEST_F(CutStep, AStopInTheMiddleOfABatchNamesNothingOfIt)
{
    usePreferences(false); // a stopped task trashes what it made whatever the preference says
    for (const bool hidden : { false, true }) {
        SCOPED_TRACE(hidden ? "hidden temporaries" : "unnamed temporaries");
        const QString name = QStringLiteral("halfway%1.bin").arg(tag());
        const QString source
            = writeFile(freshFolder() + QLatin1Char('/') + name, randomBytes(100 * 1024, 13));
        const QString out = freshFolder();
        RecordingList list;
        auto task = cutTask(list, source, out, 1024);
        stepOf(task).writing.hiddenTemporaries = hidden;
        // Part 40 lies in the middle of a batch: the parts after the last that has its name are written and
        // wait without one.
        QStringList namedAtStop;
        task->observer = watchChunks([&](const platform::Item& part, qint64 done) {
            // The names are taken before the stop is set, so they show what had a name at the
            // stop.
            if (done != 0 || part.name() != engine::partseries::partName(name, 40)) return;
            namedAtStop = namedIn(out);
            stepOf(task).stop = true;
        });
        ASSERT_TRUE(runTask(task));
        EXPECT_EQ(task->result(), Outcome::Cancelled);
        ASSERT_FALSE(namedAtStop.isEmpty());
        EXPECT_FALSE(namedAtStop.contains(engine::partseries::partName(name, 39)));
        QStringList named;
        for (const platform::Item& part : stepOf(task).outputs)
            named.append(part.name());
        // Both lists are in name order, which for three-digit numbers is the parts' order.
        named.sort();
        EXPECT_EQ(named, namedAtStop);
        EXPECT_EQ(entries(out), QStringList());
        for (const QString& part : namedAtStop)
            EXPECT_TRUE(inTrash(part)) << part.toStdString();
    }
}

// The cut step, index 1, is stopped on the first chunk with bytes done; the preference is to
// trash, yet no archive may be named or trashed.
TEST_F(CutStep, APackedCutThatIsStoppedLeavesNoArchiveAnywhere)
{
    usePreferences(true);
    const QString name = QStringLiteral("halted%1.bin").arg(tag());
    const QString source = writeFile(freshFolder() + QLatin1Char('/') + name, randomBytes(5 * MiB, 5));
    const QString out = freshFolder();
    RecordingList list;
    auto task = newTask(list);
    task->inputs = { platform::Item(source) };
    task->steps.push_back(engine::requestrules::packStep(*task, QString(), platform::Item(out)));
    task->steps.push_back(engine::requestrules::cutStep(*task, 2 * MiB, platform::Item(out)));
    task->observer = watchChunks([&](const platform::Item&, qint64 done) {
        if (done > 0) stepOf(task, 1).stop = true;
    });
    ASSERT_TRUE(runTask(task));
    EXPECT_EQ(task->result(), Outcome::Cancelled);
    EXPECT_EQ(entries(out), QStringList());
    EXPECT_FALSE(inTrash(name + QStringLiteral(".zip")));
}

// Leftover files named like temporaries, unlocked, are left alone and counted under their own
// names; locked ones stand for their parts. Only the last case holds a locked temporary of
// movie.mkv.001, which pushes the cut to "movie 1.mkv". Every temporary of the cut's own seen
// between chunks must be locked.
TEST_F(CutStep, FilesNamedLikeTemporariesStayAndOnlyLiveOnesClaimTheirSeries)
{
    // Files named like temporaries that no run recorded, unlocked ("unclaimed", as a user's files or those
    // of a run killed before it could record them), are left as they are and count under their own names;
    // those someone holds locked stand for the parts they are to become.
    const struct {
        const char* what;
        bool hidden; // the file system keeps no file without a name
        QStringList unclaimed;
        QStringList live;
        const char* base;
    } cases[] = {
        { "unclaimed temporary of part 1", true, { ".movie.mkv.001.kavelin-Ab12Cd" }, {}, "movie.mkv" },
        { "unclaimed ones of every kind", false,
            { ".movie.mkv.003.kavelin-Xy34Zw", ".notes.txt.kavelin-Qr56St", ".movie.mkv.zip.kavelin-Uv78Wx" },
            {}, "movie.mkv" },
        { "live temporary of another file", true, { ".movie.mkv.002.kavelin-Ab12Cd" },
            { ".other.mkv.001.kavelin-Ef90Gh" }, "movie.mkv" },
        { "live temporary of the series", true, {}, { ".movie.mkv.001.kavelin-Ef90Gh" }, "movie 1.mkv" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString out = freshFolder();
        const QStringList theirs = c.unclaimed + c.live;
        for (const QString& n : theirs)
            writeFile(out + QLatin1Char('/') + n, "left over");
        std::vector<int> locks;
        for (const QString& n : c.live) {
            // The exclusive lock stays until the descriptors are closed at the end of the case.
            locks.push_back(::open(QFile::encodeName(out + QLatin1Char('/') + n).constData(), O_RDONLY));
            ASSERT_EQ(::flock(locks.back(), LOCK_EX), 0);
        }
        const QString source = writeFile(freshFolder() + QStringLiteral("/movie.mkv"), randomBytes(25, 6));
        RecordingList list;
        auto task = cutTask(list, source, out, 10);
        stepOf(task).writing.hiddenTemporaries = c.hidden;
        // The cut's own temporaries are locked while they live.
        int ownTemporaries = 0;
        bool unlocked = false;
        task->observer = watchChunks([&](const platform::Item&, qint64) {
            // Hidden entries not made by the test are the cut's own temporaries.
            for (const QString& n : hiddenIn(out)) {
                if (theirs.contains(n)) continue;
                ++ownTemporaries;
                unlocked = unlocked || lockFree(out + QLatin1Char('/') + n);
            }
        });
        ASSERT_TRUE(runTask(task));
        EXPECT_EQ(task->result(), Outcome::Completed);
        EXPECT_EQ(stepOf(task).fileName, QString::fromLatin1(c.base));
        QStringList expected = theirs;
        expected.sort();
        EXPECT_EQ(hiddenIn(out), expected);
        for (const QString& n : theirs)
            EXPECT_EQ(readFile(out + QLatin1Char('/') + n), QByteArray("left over")) << n.toStdString();
        const QString base = QString::fromLatin1(c.base);
        // 25 bytes in parts of 10 give three parts of the cut's own beside the leftovers.
        EXPECT_EQ(entries(out).size() - theirs.size(), 3);
        EXPECT_TRUE(QFileInfo::exists(out + QLatin1Char('/') + base + QStringLiteral(".001")));
        // Own temporaries show up only when they are hidden, since otherwise they have no name to
        // be seen.
        EXPECT_EQ(ownTemporaries > 0, c.hidden);
        EXPECT_FALSE(unlocked);
        for (int fd : locks)
            ::close(fd);
    }
}

// Cut a is held right after the first chunk of its part 1, which has no name yet, while cut b
// makes and names its single part. a's live temporary keeps the series, so b takes "pair 1.bin"; a
// is let go only after b has finished and keeps "pair.bin".
TEST_F(CutStep, ACutBesideAnotherThatHasNamedNoPartYetLeavesItsSeriesToIt)
{
    const QString source = writeFile(freshFolder() + QStringLiteral("/pair.bin"), randomBytes(3 * MiB, 8));
    const QString out = freshFolder();
    RecordingList listA, listB;
    auto a = cutTask(listA, source, out, MiB);
    // The other cut takes the whole file in one part, which it names before the first one has named any.
    auto b = cutTask(listB, source, out, 4 * MiB);
    std::mutex m;
    std::condition_variable changed;
    bool aWaits = false;
    bool bDone = false;
    a->observer = watchChunks([&](const platform::Item&, qint64 done) {
        // The chunk with done == 0 is only a part's start; a waits after bytes were written, and
        // only once.
        if (done == 0) return;
        std::unique_lock lock(m);
        if (aWaits) return;
        aWaits = true;
        // The wait releases the mutex while a is blocked, so the main thread can set bDone.
        changed.wait(lock, [&] { return bDone; });
    });
    int finished = 0;
    a->onFinished = [&] { ++finished; };
    b->onFinished = [&] { ++finished; };
    a->run();
    ASSERT_TRUE(spinUntil([&] {
        std::lock_guard lock(m);
        return aWaits;
    }));
    b->run();
    // finished == 1 can only be b, since a is still held.
    ASSERT_TRUE(spinUntil([&] { return finished == 1; }, 120000));
    {
        std::lock_guard lock(m);
        bDone = true;
    }
    changed.notify_all();
    // Both finishes and no worker left, so the folder is complete before it is listed.
    ASSERT_TRUE(spinUntil([&] { return finished == 2 && core::WorkerThread::runningCount() == 0; }, 120000));
    EXPECT_EQ(a->result(), Outcome::Completed);
    EXPECT_EQ(b->result(), Outcome::Completed);
    EXPECT_EQ(stepOf(a).fileName, QStringLiteral("pair.bin"));
    EXPECT_EQ(stepOf(b).fileName, QStringLiteral("pair 1.bin"));
    EXPECT_EQ(
        entries(out), QStringList({ "pair 1.bin.001", "pair.bin.001", "pair.bin.002", "pair.bin.003" }));
}

// A second glue step after the first, set up as a request would (its sourceFolder is the parts' folder,
// though the step looks beside its input).
void addSecondGlue(engine::Task& task, const QString& parts, const QString& out)
{
    // The second glue step gets the same parts and output folders as the first.
    task.steps.push_back(engine::requestrules::glueStep(task, platform::Item(parts), platform::Item(out)));
}

TEST_F(GlueStep, GlueAfterAnotherStepLooksBesideItsInput)
{
    // The intermediate outputs are trashed by this preference, which is why they are gone from the
    // folders.
    usePreferences(true);
    {
        SCOPED_TRACE("nothing to glue: the input is passed on");
        const QString parts = freshFolder();
        writeFile(parts + QStringLiteral("/report.pdf.001"), "%PDF");
        writeFile(parts + QStringLiteral("/report.pdf.002"), "-1.4");
        const QString out = freshFolder();
        RecordingList list;
        // The second glue finds no series for report.pdf and passes the first glue's output on as
        // its own.
        auto task = glueTask(list, parts + QStringLiteral("/report.pdf.001"), out);
        addSecondGlue(*task, parts, out);
        ASSERT_TRUE(runTask(task));
        EXPECT_EQ(task->result(), Outcome::Completed);
        EXPECT_EQ(pathsOf(stepOf(task, 1).outputs), QStringList { out + QStringLiteral("/report.pdf") });
        EXPECT_EQ(entries(out), QStringList { "report.pdf" });
        // The two halves joined, proving the pass-on did not change the bytes.
        EXPECT_EQ(readFile(out + QStringLiteral("/report.pdf")), QByteArray("%PDF-1.4"));
    }
    {
        SCOPED_TRACE("parts of parts");
        const QString parts = freshFolder();
        writeFile(parts + QStringLiteral("/log.txt.001.001"), "ab");
        writeFile(parts + QStringLiteral("/log.txt.001.002"), "cd");
        const QString out = freshFolder();
        RecordingList list;
        // log.txt.001.001 and .002 make log.txt.001, which the second glue then treats as part 1
        // of log.txt.
        auto task = glueTask(list, parts + QStringLiteral("/log.txt.001.001"), out);
        addSecondGlue(*task, parts, out);
        ASSERT_TRUE(runTask(task));
        EXPECT_EQ(task->result(), Outcome::Completed);
        // The intermediate log.txt.001 is glued on and then trashed.
        EXPECT_EQ(entries(out), QStringList { "log.txt" });
        EXPECT_EQ(readFile(out + QStringLiteral("/log.txt")), QByteArray("abcd"));
    }
    {
        SCOPED_TRACE("an older file under the name the first glue meant");
        // The first glue writes data 1.001 beside the older data.001; the second still takes it for part 1.
        const QString folder = freshFolder();
        writeFile(folder + QStringLiteral("/data.001"), "OLD");
        writeFile(folder + QStringLiteral("/data.001.001"), "ab");
        writeFile(folder + QStringLiteral("/data.001.002"), "cd");
        writeFile(folder + QStringLiteral("/data.002"), "ef");
        RecordingList list;
        // Parts and output share one folder here, and the older data.001 must stay as it is.
        auto task = glueTask(list, folder + QStringLiteral("/data.001.001"), folder);
        addSecondGlue(*task, folder, folder);
        ASSERT_TRUE(runTask(task));
        EXPECT_EQ(task->result(), Outcome::Completed);
        EXPECT_EQ(readFile(folder + QStringLiteral("/data")), QByteArray("abcdef"));
        EXPECT_EQ(entries(folder), QStringList({ "data", "data.001" }));
        // The older file keeps its bytes; the series it seemed to join was taken from the first
        // glue's output instead.
        EXPECT_EQ(readFile(folder + QStringLiteral("/data.001")), QByteArray("OLD"));
    }
}

// The share of the first bytes of the file at path that is in the page cache; -1 when it cannot be told.
double residentShare(const QString& path, qint64 bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    void* map = ::mmap(nullptr, size_t(bytes), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return -1;
    const qint64 page = ::sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> pages(size_t((bytes + page - 1) / page));
    const int result = ::mincore(map, size_t(bytes), pages.data());
    ::munmap(map, size_t(bytes));
    if (result != 0) return -1;
    return double(std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return (p & 1) != 0; }))
        / double(pages.size());
}

// The real disk, noting which bytes of which file the steps let go from the page cache.
class CacheDrops final : public engine::taskfiles::Disk {
public:
    void dropCached(int fd, qint64 begin, qint64 length) override
    {
        struct stat st;
        if (::fstat(fd, &st) == 0) {
            std::lock_guard lock(m_mutex);
            m_dropped[st.st_ino].push_back({ begin, begin + length });
        }
        Disk::dropCached(fd, begin, length);
    }
    // How many bytes of the first end bytes of the file with inode ino were let go.
    qint64 droppedOf(ino_t ino, qint64 end)
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::pair<qint64, qint64>> ranges = m_dropped[ino];
        std::sort(ranges.begin(), ranges.end());
        qint64 covered = 0;
        qint64 reached = 0;
        for (const auto& [from, to] : ranges) {
            const qint64 begin = std::max(from, reached);
            const qint64 stop = std::min(to, end);
            if (stop > begin) covered += stop - begin;
            reached = std::max(reached, to);
        }
        return covered;
    }

private:
    std::mutex m_mutex;
    // Ranges per inode as [begin, end), in the order they were reported.
    std::map<ino_t, std::vector<std::pair<qint64, qint64>>> m_dropped;
};

TEST_F(GlueStep, AGluedFileStaysInMemoryOnlyWhenTheTaskReadsItNext)
{
    usePreferences(false);
    const QString folder = freshFolder();
    // Both outputs reach this far past the lag; their first bytes are looked at.
    const qint64 past = 4 * MiB;
    // Two halves of lag / 2 + past / 2 + 7 bytes make lag + past + 14, so the first glue's output
    // reaches past bytes beyond the lag, and the final output 3 bytes more.
    const qint64 half = engine::taskfiles::WritebackLag / 2 + past / 2 + 7;
    writeFile(folder + QStringLiteral("/big.bin.001.001"), randomBytes(half, 1));
    writeFile(folder + QStringLiteral("/big.bin.001.002"), randomBytes(half, 2));
    writeFile(folder + QStringLiteral("/big.bin.002"), "end");
    RecordingList list;
    auto task = glueTask(list, folder + QStringLiteral("/big.bin.001.001"), folder);
    addSecondGlue(*task, folder, folder);
    const auto drops = std::make_shared<CacheDrops>();
    writeOn(*task, drops);
    // The first glue's output, as the second one begins to read it.
    std::optional<ino_t> kept;
    // The inode of the first glue's output, taken as the second glue starts to read it.
    task->observer = watchChunks([&kept](const platform::Item& part, qint64 done) {
        struct stat st;
        if (done == 0 && part.name() == QStringLiteral("big.bin.001")
            && ::stat(QFile::encodeName(part.path()).constData(), &st) == 0)
            kept = st.st_ino;
    });
    ASSERT_TRUE(runTask(task));
    ASSERT_EQ(task->result(), Outcome::Completed);
    // Whether pages stay in memory is the kernel's to say, which takes them back whenever memory runs
    // short: what a step decides is whether it lets them go.
    ASSERT_TRUE(kept);
    // The first glue's output, read next by the same task, has none of its first past bytes let
    // go.
    EXPECT_EQ(drops->droppedOf(*kept, past), 0);
    const QString glued = folder + QStringLiteral("/big.bin");
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(glued).constData(), &st), 0);
    // The final output, read by nothing after it, has all of its first past bytes let go.
    EXPECT_EQ(drops->droppedOf(st.st_ino, past), past);
    // And what it lets go has gone, unless a memory file system holds every file in memory.
    struct statfs fs;
    // On a memory file system pages cannot leave memory, so residency is checked only elsewhere.
    if (::statfs(QFile::encodeName(folder).constData(), &fs) == 0 && fs.f_type != TMPFS_MAGIC) {
        EXPECT_LT(residentShare(glued, past), 0.1);
    }
}

// The parts' bytes as coreutils' cat joins them, in the order given.
QByteArray catOf(const QString& folder, const QStringList& names)
{
    // Runs cat in folder over the names in order; a non-zero exit is a failure, shown with what
    // cat printed.
    const ToolResult r = runForked(QStringList { QStringLiteral("cat") } + names, folder);
    EXPECT_EQ(r.code, 0) << r.output.toStdString();
    return r.output;
}

// Runs a task that has to end by itself. When it does not, the stop button is tried, and a worker stuck
// in a FIFO is then freed by opening the FIFO's other end, so that the test fails instead of hanging.
bool endsByItself(RecordingList& list, const std::shared_ptr<engine::Task>& task, const QStringList& fifos)
{
    // Twenty seconds to end alone, then the stop button with five more. A worker blocked on a FIFO
    // is freed by opening the FIFO read-write without blocking, which on Linux succeeds with no
    // peer and gives the blocked open its other end. Answers whether the task ended without help;
    // callers skip their checks when it did not.
    bool finished = false;
    task->onFinished = [&finished] { finished = true; };
    task->run();
    const bool byItself = spinUntil([&] { return finished; }, 20000);
    if (!byItself) {
        list.cancelRow(0);
        const bool stopped = spinUntil([&] { return finished; }, 5000);
        ADD_FAILURE() << (stopped ? "it ended only when stopped" : "not even the stop button ended it");
        for (const QString& fifo : fifos) {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    }
    EXPECT_TRUE(spinUntil([&] { return finished && core::WorkerThread::runningCount() == 0; }, 30000));
    task->onFinished = nullptr;
    return byItself;
}

TEST_F(GlueStep, GlueTakesOnlyRegularFilesForParts)
{
    // Each case puts something that is not a regular file where part 2 is read, directly, behind a
    // link, or as the answer to the question for a missing part 2, and answers the path the error
    // must name. The link to a regular file is the one that must complete, matching cat.
    const struct {
        const char* what;
        // Puts part 2 in place (or the file chosen for it when it is missing) and answers what the glue
        // must name; empty when the glue is to complete.
        std::function<QString(const QString& parts, const QString& elsewhere)> make;
    } cases[] = {
        { "FIFO as the middle part",
            [](const QString& parts, const QString&) {
                const QString fifo = parts + QStringLiteral("/x.002");
                EXPECT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
                return fifo;
            } },
        { "link to /dev/zero",
            [](const QString& parts, const QString&) {
                const QString link = parts + QStringLiteral("/x.002");
                EXPECT_EQ(::symlink("/dev/zero", QFile::encodeName(link).constData()), 0);
                return link;
            } },
        { "link to a FIFO",
            [](const QString& parts, const QString& elsewhere) {
                const QString fifo = elsewhere + QStringLiteral("/pipe");
                EXPECT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
                const QString link = parts + QStringLiteral("/x.002");
                EXPECT_EQ(
                    ::symlink(QFile::encodeName(fifo).constData(), QFile::encodeName(link).constData()), 0);
                return link;
            } },
        { "folder",
            [](const QString& parts, const QString&) {
                const QString folder = parts + QStringLiteral("/x.002");
                QDir().mkpath(folder + QStringLiteral("/inside"));
                return folder;
            } },
        { "FIFO chosen for the missing part",
            [this](const QString&, const QString& elsewhere) {
                const QString fifo = elsewhere + QStringLiteral("/chosen");
                EXPECT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
                host->partAnswers = { fifo };
                return fifo;
            } },
        { "device chosen for the missing part",
            [this](const QString&, const QString&) {
                // /dev/zero would read for ever if the glue took it.
                host->partAnswers = { QStringLiteral("/dev/zero") };
                return QStringLiteral("/dev/zero");
            } },
        { "link to a regular file",
            [](const QString& parts, const QString& elsewhere) {
                const QString target = writeFile(elsewhere + QStringLiteral("/two"), "two,");
                EXPECT_EQ(::symlink(QFile::encodeName(target).constData(),
                              QFile::encodeName(parts + QStringLiteral("/x.002")).constData()),
                    0);
                return QString();
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host->errors.clear();
        host->partAnswers.clear();
        const QString parts = freshFolder();
        const QString elsewhere = freshFolder();
        writeFile(parts + QStringLiteral("/x.001"), "one,");
        writeFile(parts + QStringLiteral("/x.003"), "three");
        const QString culprit = c.make(parts, elsewhere);
        const QStringList before = entries(parts);
        QStringList fifos;
        // QFileInfo follows links, so anything there that is neither a regular file nor a folder
        // counts, FIFOs and devices alike; opening /dev/zero read-write in endsByItself does no
        // harm.
        for (const QString& f : { parts + QStringLiteral("/x.002"), elsewhere + QStringLiteral("/pipe"),
                 elsewhere + QStringLiteral("/chosen") })
            if (QFileInfo(f).exists() && !QFileInfo(f).isFile() && !QFileInfo(f).isDir()) fifos << f;

        const QString out = freshFolder();
        RecordingList list;
        auto task = glueTask(list, parts + QStringLiteral("/x.001"), out);
        // A task that had to be helped to end has failed already; its results are not checked
        // further.
        if (!endsByItself(list, task, fifos)) continue;
        if (culprit.isEmpty()) {
            EXPECT_EQ(task->result(), Outcome::Completed);
            const QByteArray glued = readFile(out + QStringLiteral("/x"));
            EXPECT_EQ(glued, QByteArray("one,two,three"));
            // The glued bytes must be what cat makes of the same three names, the link followed.
            EXPECT_EQ(glued, catOf(parts, { "x.001", "x.002", "x.003" }));
            continue;
        }
        EXPECT_EQ(task->result(), Outcome::Failed);
        EXPECT_EQ(host->errors.size(), 1);
        if (host->errors.isEmpty()) continue;
        EXPECT_EQ(host->errors.first(),
            languageText("AppErrorTaskFailed", culprit, languageText("AppErrorNotRegularFile")));
        EXPECT_TRUE(entries(out).isEmpty());
        EXPECT_EQ(entries(parts), before);
    }
}

TEST_F(CutStep, CutTakesOnlyARegularFileForItsSource)
{
    // What was chosen may be swapped for something else while the cut sheet is open: the cut must neither
    // wait for a writer nor read for ever, so that stop and quit keep working.
    const struct {
        // Each case puts a FIFO, a link to a FIFO or a link to a device under the source's name;
        // the cut must fail at once with one error and touch neither folder.
        const char* what;
        std::function<QString(const QString& folder)> make; // answers the source the cut is given
    } cases[] = {
        { "FIFO",
            [](const QString& folder) {
                const QString fifo = folder + QStringLiteral("/film.mkv");
                EXPECT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
                return fifo;
            } },
        { "link to a FIFO",
            [](const QString& folder) {
                const QString fifo = folder + QStringLiteral("/pipe");
                EXPECT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
                const QString link = folder + QStringLiteral("/film.mkv");
                // The relative target "pipe" resolves beside the link.
                EXPECT_EQ(::symlink("pipe", QFile::encodeName(link).constData()), 0);
                return link;
            } },
        { "link to /dev/zero",
            [](const QString& folder) {
                const QString link = folder + QStringLiteral("/film.mkv");
                EXPECT_EQ(::symlink("/dev/zero", QFile::encodeName(link).constData()), 0);
                return link;
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host->errors.clear();
        const QString folder = freshFolder();
        const QString source = c.make(folder);
        const QStringList before = entries(folder);
        const QString out = freshFolder();
        RecordingList list;
        auto task = cutTask(list, source, out, 10);
        QStringList fifos;
        for (const QString& f : { source, folder + QStringLiteral("/pipe") })
            if (QFileInfo(f).exists() && !QFileInfo(f).isFile() && !QFileInfo(f).isDir()) fifos << f;
        if (!endsByItself(list, task, fifos)) continue;
        EXPECT_EQ(task->result(), Outcome::Failed);
        EXPECT_EQ(host->errors,
            QStringList(
                { languageText("AppErrorTaskFailed", source, languageText("AppErrorNotRegularFile")) }));
        EXPECT_TRUE(entries(out).isEmpty());
        EXPECT_EQ(entries(folder), before);
    }
}

// Cuts the file at path to newSize bytes, or with -1 adds a few bytes at its end, as another writer would.
void resizeOrGrow(const QString& path, qint64 newSize)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    if (newSize >= 0)
        ASSERT_TRUE(f.resize(newSize));
    else
        ASSERT_TRUE(f.seek(f.size()) && f.write("more") == 4);
}

// Writes other bytes over the whole file at path, keeping its size, as a program that saves in place does.
// Its modification time is then all that tells: it is set an hour back with other nanoseconds, so that both
// its fields differ even when the writes land in the clock tick of the last one.
void rewriteInPlace(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat was;
    ASSERT_EQ(::stat(name.constData(), &was), 0);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_EQ(f.write(randomBytes(was.st_size, 8)), was.st_size);
    f.close();
    const long nanoseconds = was.st_mtim.tv_nsec > 0 ? was.st_mtim.tv_nsec - 1 : 1;
    const struct timespec times[2] = { was.st_atim, { was.st_mtim.tv_sec - 3600, nanoseconds } };
    ASSERT_EQ(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
}

TEST_F(CutStep, ASourceThatChangesWhileItIsCutFailsTheCut)
{
    // A series made while its source was saved anew would be of neither state, yet look complete.
    usePreferences(false);
    // 5 MiB in 2 MiB parts; each change comes as part 2 begins, after part 1 was written without a
    // name.
    const struct {
        const char* what;
        std::function<void(const QString& source)> change;
    } cases[] = {
        { "cut short behind the part being written",
            [](const QString& source) { resizeOrGrow(source, MiB); } },
        { "emptied", [](const QString& source) { resizeOrGrow(source, 0); } },
        { "grown", [](const QString& source) { resizeOrGrow(source, -1); } },
        { "rewritten in place at its size", rewriteInPlace },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host->errors.clear();
        const QString source
            = writeFile(freshFolder() + QStringLiteral("/film.mkv"), randomBytes(5 * MiB, 7));
        const QString out = freshFolder();
        RecordingList list;
        auto task = cutTask(list, source, out, 2 * MiB);
        bool done = false;
        task->observer = watchChunks([&](const platform::Item& part, qint64 bytes) {
            // done makes the change happen once, at the first chunk of part 2.
            if (done || part.name() != QLatin1String("film.mkv.002") || bytes != 0) return;
            done = true;
            c.change(source);
        });
        ASSERT_TRUE(runTask(task));
        EXPECT_TRUE(done);
        EXPECT_EQ(task->result(), Outcome::Failed);
        EXPECT_EQ(host->errors.size(), 1);
        if (!host->errors.isEmpty()) {
            // The error starts with the task-failed text naming the source and the source-changed
            // reason; more may follow.
            EXPECT_TRUE(host->errors.first().startsWith(
                languageText("AppErrorTaskFailed", source, languageText("AppErrorSourceChanged"))))
                << host->errors.first().toStdString();
        }
        // Part 1, never named before the failure, does not appear in the output folder.
        EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/film.mkv.001")));
    }
}

// A new folder whose path is exactly bytes long, made a step at a time below a fresh folder: no path of
// that length passes through a call on the way.
QString folderOfPathLength(qsizetype bytes)
{
    // Steps of 150 bytes, or left - 1 once left is 201 or less, which takes the rest with its "/".
    // Example: left 202 takes 150 + 1 and leaves 51, ending with a 50-byte name; left 201 ends
    // with a 200-byte name. Above 201 a step leaves at least 51, so a single byte never remains.
    QString path = freshFolder();
    // O_PATH descriptors and mkdirat/openat relative to them, so only one name at a time passes
    // through a call.
    int dir = ::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(dir, 0);
    qsizetype left = bytes - QFile::encodeName(path).size();
    while (left > 0 && dir >= 0) {
        // The "/" takes one byte; no step leaves a single byte, which only an empty name could take.
        const QByteArray name(left <= 201 ? left - 1 : 150, 'd');
        EXPECT_EQ(::mkdirat(dir, name.constData(), 0755), 0);
        const int inner = ::openat(dir, name.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(inner, 0);
        ::close(dir);
        dir = inner;
        path += QLatin1Char('/') + QString::fromLatin1(name);
        left -= name.size() + 1;
    }
    if (dir >= 0) ::close(dir);
    EXPECT_EQ(QFile::encodeName(path).size(), bytes);
    return path;
}

TEST_F(CutStep, CutRefusesPartsWhosePathsAreTooLongToOpen)
{
    // A path takes at most PATH_MAX - 1 bytes, a name NAME_MAX: a part beyond either could be made through
    // the folder's descriptor, but nothing could open it by its path afterwards.
    const QString fits = QStringLiteral("a.bin");
    // The source name itself is NAME_MAX - 3 bytes, which fits; adding ".001" makes it one byte
    // longer than a name may be.
    const QString tooLong = QString(NAME_MAX - 7, QLatin1Char('n')) + QStringLiteral(".bin");
    // With PATH_MAX of 4096 this is 4085, so 4085 + "/" + the nine bytes of "a.bin.001" make 4095,
    // the most a path may take.
    const qsizetype partFits = PATH_MAX - 1 - 1 - (fits.size() + 4); // "a.bin.001" just fits there
    const struct {
        const char* what;
        qsizetype folderBytes; // 0: a fresh folder
        QString name;
        qint64 size;
        qint64 partSize;
        QString refused; // the part the refusal names; empty: the cut completes
    } cases[] = {
        { "the last byte a path may take", partFits, fits, 3, 3, {} },
        { "one byte more", partFits + 1, fits, 3, 3, QStringLiteral("a.bin.001") },
        { "a folder of 4,089 bytes", 4089, fits, 3, 3, QStringLiteral("a.bin.001") },
        { "the thousandth part one digit longer", partFits, fits, 1000, 1, QStringLiteral("a.bin.1000") },
        { "a name longer than a name may be", 0, tooLong, 3, 3, tooLong + QStringLiteral(".001") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host->errors.clear();
        const QByteArray bytes = randomBytes(c.size, 5);
        const QString source = writeFile(freshFolder() + QLatin1Char('/') + c.name, bytes);
        const QString out = c.folderBytes > 0 ? folderOfPathLength(c.folderBytes) : freshFolder();
        RecordingList list;
        auto task = cutTask(list, source, out, c.partSize);
        ASSERT_TRUE(runTask(task));
        if (c.refused.isEmpty()) {
            EXPECT_EQ(task->result(), Outcome::Completed);
            EXPECT_TRUE(host->errors.isEmpty());
            EXPECT_EQ(readFile(out + QLatin1Char('/') + fits + QStringLiteral(".001")), bytes);
            continue;
        }
        EXPECT_EQ(task->result(), Outcome::Failed);
        EXPECT_EQ(host->errors,
            QStringList({ languageText("AppErrorTaskFailed",
                core::namedisplay::displayName(out + QLatin1Char('/') + c.refused),
                engine::TaskError::systemReason(ENAMETOOLONG)) }));
        // Even when only part 1000 is too long, progress stays 0: every part's path is refused
        // before the first byte is copied.
        EXPECT_EQ(stepOf(task).progress, 0); // refused before a byte was copied
        EXPECT_TRUE(entries(out).isEmpty());
    }
}

TEST_F(GlueStep, APartThatChangesWhileItIsGluedFailsTheGlue)
{
    // Part 2 takes three chunks. The glue reads every part as it was when the series was listed; the
    // change comes from the step's hook, on the worker, at the given point of the given part. A failed glue
    // leaves no output and moves no part to the trash, whatever the preference says.
    usePreferences(true);
    // 2 MiB + 7 bytes read in three chunks of MiB, MiB and 7.
    const qint64 secondSize = 2 * MiB + 7;
    enum class Change { Resize, Grow, Replace };
    const struct {
        const char* what;
        const char* part; // the part being read when the change comes
        qint64 at; // its bytes done then; -1: after its last chunk
        const char* changed;
        Change change;
        qint64 newSize = 0; // what a resized part is cut to
    } cases[] = {
        { "cut short while read", "x.002", MiB, "x.002", Change::Resize, MiB + 3 },
        { "grown while read", "x.002", MiB, "x.002", Change::Grow },
        { "cut short between opening and reading", "x.002", 0, "x.002", Change::Resize, 10 },
        { "grown between opening and reading", "x.002", 0, "x.002", Change::Grow },
        { "grown after its last chunk", "x.002", -1, "x.002", Change::Grow },
        { "emptied after its last chunk", "x.002", -1, "x.002", Change::Resize, 0 },
        // A part not yet reached is glued as it was listed, not as it is when its turn comes.
        { "a later part cut short before it was reached", "x.001", 0, "x.003", Change::Resize, 50 },
        { "a later part grown before it was reached", "x.002", MiB, "x.003", Change::Grow },
        { "a later part replaced by another file of its size", "x.001", MiB, "x.003", Change::Replace },
        // One already glued must still be that file when the output is named and the parts are trashed.
        { "an earlier part replaced by another file of its size", "x.002", MiB, "x.001", Change::Replace },
        { "an earlier part grown", "x.003", 0, "x.001", Change::Grow },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host->errors.clear();
        const QString parts = freshFolder();
        writeFile(parts + QStringLiteral("/x.001"), randomBytes(MiB + 5, 1));
        writeFile(parts + QStringLiteral("/x.002"), randomBytes(secondSize, 2));
        writeFile(parts + QStringLiteral("/x.003"), randomBytes(100, 3));
        const QString changed = parts + QLatin1Char('/') + QLatin1String(c.changed);
        const QString out = freshFolder();
        RecordingList list;
        auto task = glueTask(list, parts + QStringLiteral("/x.001"), out);
        bool done = false;
        task->observer = watchChunks([&](const platform::Item& part, qint64 bytes) {
            // With at of -1 the hook fires when the bytes done equal the part's size, after its
            // last chunk.
            const qint64 at = c.at >= 0 ? c.at : part.size();
            if (done || part.name() != QLatin1String(c.part) || bytes != at) return;
            done = true;
            if (c.change == Change::Replace) {
                // A file of the same size written elsewhere and renamed over the part, so only its
                // identity changes.
                const QString other = writeFile(
                    freshFolder() + QStringLiteral("/other"), randomBytes(QFileInfo(changed).size(), 4));
                ASSERT_EQ(
                    std::rename(QFile::encodeName(other).constData(), QFile::encodeName(changed).constData()),
                    0);
                return;
            }
            resizeOrGrow(changed, c.change == Change::Resize ? c.newSize : -1);
        });
        ASSERT_TRUE(runTask(task));
        EXPECT_TRUE(done);
        EXPECT_EQ(task->result(), Outcome::Failed);
        EXPECT_EQ(host->errors.size(), 1);
        if (host->errors.isEmpty()) continue;
        // The error names the changed part, not the one being read when it changed.
        EXPECT_EQ(host->errors.first(),
            languageText("AppErrorTaskFailed", changed, languageText("AppErrorPartChanged")));
        EXPECT_TRUE(entries(out).isEmpty());
        // Nothing was trashed though the preference asks for it: all three parts keep their names.
        EXPECT_EQ(entries(parts), QStringList({ "x.001", "x.002", "x.003" }));
        EXPECT_TRUE(task->filesToTrash.isEmpty());
    }
}

TEST_F(GlueStep, PartsThatGoWhileTheGlueRunsFailIt)
{
    usePreferences(true);
    // Parts taken away before the run, from the worker as part 2 begins, or from the row's refresh
    // while the glue waits for part 4's download; the error must name the first part found gone
    // with ENOENT, and no question may come.
    const struct {
        const char* what;
        const char* gone; // the part the failure names
        QStringList kept;
        // Takes parts away: before the task runs, or from the hook of the step or of the list.
        std::function<void(const QString& parts, engine::Task& task, HookList& list)> take;
    } cases[] = {
        { "the later parts trashed by another glue", "x.003", { "x.001", "x.002" },
            [](const QString& parts, engine::Task& task, HookList&) {
                task.observer = watchChunks([parts](const platform::Item& part, qint64 done) {
                    if (part.name() != QLatin1String("x.002") || done != 0) return;
                    // x.004 is removed too, so neither later part can be glued and x.003 is the
                    // first missing.
                    QFile::remove(parts + QStringLiteral("/x.003"));
                    QFile::remove(parts + QStringLiteral("/x.004"));
                });
            } },
        { "every part gone before the glue began", "x.001", {},
            [](const QString& parts, engine::Task&, HookList&) {
                for (const QString& n : entries(parts))
                    QFile::remove(parts + QLatin1Char('/') + n);
            } },
        { "the download of the last part given up", "x.004", { "x.001", "x.002", "x.003" },
            [](const QString& parts, engine::Task&, HookList& list) {
                // Part 4 becomes a download, so the glue waits; the download is removed once the
                // row shows the wait.
                QFile::rename(parts + QStringLiteral("/x.004"), parts + QStringLiteral("/x.004.part"));
                list.onRefresh = [parts, &list] {
                    if (list.statuses.contains(languageText("MainStatusWaiting", QStringLiteral("4"))))
                        QFile::remove(parts + QStringLiteral("/x.004.part"));
                };
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host->errors.clear();
        const QString parts = freshFolder();
        for (const char* n : { "x.001", "x.002", "x.003", "x.004" })
            writeFile(parts + QLatin1Char('/') + QLatin1String(n), n);
        const QString out = freshFolder();
        HookList list;
        auto task = glueTask(list, parts + QStringLiteral("/x.001"), out);
        c.take(parts, *task, list);
        // The bound keeps a wait that never wakes from hanging the test.
        ASSERT_TRUE(runTask(task, 20000));
        // The hook captures case locals, so it is dropped before they go.
        list.onRefresh = nullptr;
        EXPECT_EQ(task->result(), Outcome::Failed);
        EXPECT_EQ(host->errors.size(), 1);
        if (host->errors.isEmpty()) continue;
        EXPECT_EQ(host->errors.first(),
            languageText("AppErrorTaskFailed", parts + QLatin1Char('/') + QLatin1String(c.gone),
                engine::TaskError::systemReason(ENOENT)));
        EXPECT_TRUE(entries(out).isEmpty());
        EXPECT_TRUE(host->partQuestions.isEmpty());
        // A failed glue moves none of the parts still there to the trash.
        EXPECT_EQ(entries(parts), c.kept);
    }
}

TEST_F(GlueStep, GlueFollowsTheDigitsOfTheChosenPart)
{
    // split numbers its parts with the digits -a asks for; the cutter with three, going on with .1000.
    const struct {
        const char* what;
        int digits;
        int start;
        int count;
        qint64 chosen; // the number of the part chosen
        int besideDigits; // another series of the same base numbered with this many digits; 0: none
        bool cutter; // numbered as the cutter numbers (.999, .1000) instead of by split
    } cases[] = {
        { "split -a 4", 4, 1, 5, 1, 0, false },
        { "split -a 4, chosen in the middle", 4, 1, 5, 3, 0, false },
        { "split -a 4 from .0000", 4, 0, 5, 4, 0, false },
        { "split -a 4, one part", 4, 1, 1, 1, 0, false },
        { "split -a 5", 5, 1, 3, 2, 0, false },
        { "split -a 9", 9, 1, 3, 3, 0, false },
        { "split -a 3", 3, 1, 4, 2, 0, false },
        { "four digits beside a series of three", 4, 1, 3, 2, 3, false },
        { "three digits beside a series of four", 3, 1, 3, 2, 4, false },
        { "split -a 4 past .0999, chosen .1000", 4, 1, 1001, 1000, 0, false },
        { "the cutter's .1000 after .999", 3, 1, 1001, 1000, 0, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host->errors.clear();
        host->partQuestions.clear();
        const QString parts = freshFolder();
        // Series of more than 100 parts use 1-byte parts; the others parts of 1000 bytes, the last
        // one 123 short.
        const qint64 partSize = c.count > 100 ? 1 : 1000;
        const QByteArray original = randomBytes(partSize * c.count - (partSize > 1 ? 123 : 0), c.count);
        const QString name = QStringLiteral("w%1.bin").arg(tag());
        QStringList names; // in the order of their numbers
        for (int k = c.start; k < c.start + c.count; ++k)
            names.append(engine::partseries::partName(name, k, c.digits));
        // The cutter's numbering, .999 then .1000, is written by hand since split cannot make it.
        if (c.cutter) {
            for (int k = 0; k < c.count; ++k)
                writeFile(parts + QLatin1Char('/') + names.at(k), original.mid(k * partSize, partSize));
        } else {
            writeFile(parts + QLatin1Char('/') + name, original);
            ASSERT_EQ(runForked({ QStringLiteral("split"), QStringLiteral("-b"), QString::number(partSize),
                                    QStringLiteral("-d"), QStringLiteral("-a"), QString::number(c.digits),
                                    QStringLiteral("--numeric-suffixes=%1").arg(c.start), name,
                                    name + QLatin1Char('.') },
                          parts)
                          .code,
                0);
            QFile::remove(parts + QLatin1Char('/') + name);
        }
        ASSERT_EQ(entries(parts).size(), c.count);
        // cat over the names in number order must give the original back, proving the series is as
        // intended before the glue.
        ASSERT_TRUE(catOf(parts, names) == original);
        // Another series of the same base with another width, parts 1 to 4, which the glue must
        // leave out.
        if (c.besideDigits)
            for (int k = 1; k <= 4; ++k)
                writeFile(parts + QLatin1Char('/') + engine::partseries::partName(name, k, c.besideDigits),
                    "other");

        const QString out = freshFolder();
        RecordingList list;
        // The chosen part is found by its index in names, which starts at start.
        auto task = glueTask(list, parts + QLatin1Char('/') + names.at(c.chosen - c.start), out);
        ASSERT_TRUE(runTask(task));
        EXPECT_EQ(task->result(), Outcome::Completed);
        EXPECT_TRUE(readFile(out + QLatin1Char('/') + name) == original);
        EXPECT_TRUE(host->partQuestions.isEmpty());
        EXPECT_TRUE(host->errors.isEmpty());
    }
}

// Parts .0001 and .0003 are four digits wide, so the missing part is asked for as x.0002.
TEST_F(GlueStep, TheQuestionForAMissingPartNamesItWithTheSeriesDigits)
{
    const QString parts = freshFolder();
    writeFile(parts + QStringLiteral("/x.0001"), "one,");
    writeFile(parts + QStringLiteral("/x.0003"), "three");
    const QString chosen = writeFile(freshFolder() + QStringLiteral("/found"), "two,");
    host->partAnswers = { chosen };
    const QString out = freshFolder();
    RecordingList list;
    auto task = glueTask(list, parts + QStringLiteral("/x.0001"), out);
    ASSERT_TRUE(runTask(task));
    ASSERT_EQ(host->partQuestions.size(), 1);
    EXPECT_EQ(
        host->partQuestions.first().title, languageText("MainMissingFileQuestion", QStringLiteral("x.0002")));
    EXPECT_EQ(task->result(), Outcome::Completed);
    EXPECT_EQ(readFile(out + QStringLiteral("/x")), QByteArray("one,two,three"));
}

TEST_F(GlueStep, NumbersOfMoreThanNineDigitsAreNoParts)
{
    const QString parts = freshFolder();
    writeFile(parts + QStringLiteral("/x.001"), "one,");
    writeFile(parts + QStringLiteral("/x.002"), "two");
    // Ten or more digits are never part numbers, however large or zero-padded, so these four are
    // ignored.
    for (const char* n :
        { "x.9223372036854775807", "x.99999999999999999999", "x.1000000000", "x.0000000003" })
        writeFile(parts + QLatin1Char('/') + QLatin1String(n), "foreign");
    const QString out = freshFolder();
    RecordingList list;
    auto task = glueTask(list, parts + QStringLiteral("/x.001"), out);
    ASSERT_TRUE(runTask(task));
    EXPECT_EQ(task->result(), Outcome::Completed);
    EXPECT_EQ(readFile(out + QStringLiteral("/x")), QByteArray("one,two"));
    EXPECT_TRUE(host->partQuestions.isEmpty());
    // Only .001 and .002 are counted.
    EXPECT_EQ(stepOf(task).progressMaximum, 2);
}

} // namespace
