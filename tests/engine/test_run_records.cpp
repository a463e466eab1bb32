// What a run removes of hidden temporaries before it writes: only those that a run no longer alive
// recorded, wherever they lie, while they are still the very files it made; never a file that merely looks
// like one.
#include "KilledRun.h"
#include "TaskHarness.h"
#include "engine/RequestRules.h"
#include "engine/RunRecords.h"
#include "engine/TaskFiles.h"
#include "engine/TaskStep.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;
using Outcome = engine::Task::Outcome;

namespace {

using RunRecords = TaskTest;

std::shared_ptr<engine::Task> taskOf(RecordingList& list, const QString& input,
    const std::function<std::unique_ptr<engine::TaskStep>(engine::Task&)>& step, bool hidden)
{
    auto task = newTask(list);
    task->inputs = { platform::Item(input) };
    task->steps.push_back(step(*task));
    task->steps.back()->writing.hiddenTemporaries = hidden;
    return task;
}

// The records of the run with that process id still in the folder of run records.
QStringList recordsOf(pid_t pid)
{
    return QDir(engine::taskfiles::runRecordsFolder())
        .entryList({ QString::number(pid) + QStringLiteral("-*") }, QDir::Files | QDir::Hidden);
}

bool exists(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

TEST_F(RunRecords, FilesThatMerelyLookLikeTemporariesSurviveEveryKindOfTask)
{
    // Named as the program names its hidden temporaries (one as if for a part of the cut below), made by no
    // run of it and locked by nobody: a user's notes, a backup, a file unpacked from an archive.
    const QStringList lookAlikes = { QStringLiteral(".notes.kavelin-a1b2c3"),
        QStringLiteral(".settings.kavelin-backup"), QStringLiteral(".data.bin.002.kavelin-Qr56St") };
    const QString source = writeFile(freshFolder() + QStringLiteral("/data.bin"), randomBytes(2500, 3));
    // The parts to glue and the archive to unpack, made by the program beforehand.
    const QString parts = freshFolder();
    const QString packed = freshFolder();
    {
        RecordingList list;
        auto cut = taskOf(
            list, source,
            [&](engine::Task& t) { return engine::requestrules::cutStep(t, 1000, platform::Item(parts)); },
            false);
        auto pack = taskOf(
            list, source,
            [&](engine::Task& t) { return engine::requestrules::packStep(t, {}, platform::Item(packed)); },
            false);
        ASSERT_TRUE(runTask(cut) && runTask(pack));
        ASSERT_EQ(cut->result(), Outcome::Completed);
        ASSERT_EQ(pack->result(), Outcome::Completed);
    }
    const struct {
        const char* what;
        QString input;
        std::function<std::unique_ptr<engine::TaskStep>(engine::Task&, const platform::Item& out)> step;
        const char* made;
    } cases[] = {
        { "cut", source,
            [](engine::Task& t, const platform::Item& out) {
                return engine::requestrules::cutStep(t, 1000, out);
            },
            "data.bin.001" },
        { "glue", parts + QStringLiteral("/data.bin.001"),
            [&](engine::Task& t, const platform::Item& out) {
                return engine::requestrules::glueStep(t, platform::Item(parts), out);
            },
            "data.bin" },
        { "pack", source,
            [](engine::Task& t, const platform::Item& out) {
                return engine::requestrules::packStep(t, {}, out);
            },
            "data.bin.zip" },
        { "unpack", packed + QStringLiteral("/data.bin.zip"),
            [](engine::Task& t, const platform::Item& out) {
                return engine::requestrules::unpackStep(t, out);
            },
            "data.bin" },
    };
    for (const auto& c : cases)
        for (const bool hidden : { false, true }) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(hidden ? "under hidden names" : "without names");
            const QString out = freshFolder();
            for (const QString& name : lookAlikes)
                writeFile(out + QLatin1Char('/') + name, "mine");
            RecordingList list;
            auto task = taskOf(
                list, c.input, [&](engine::Task& t) { return c.step(t, platform::Item(out)); }, hidden);
            ASSERT_TRUE(runTask(task));
            EXPECT_EQ(task->result(), Outcome::Completed);
            EXPECT_TRUE(QFileInfo::exists(out + QLatin1Char('/') + QString::fromLatin1(c.made)));
            for (const QString& name : lookAlikes)
                EXPECT_EQ(readFile(out + QLatin1Char('/') + name), QByteArray("mine")) << name.toStdString();
        }
}

TEST_F(RunRecords, AKilledRunsTemporariesGoWithTheNextRunWhereverTheyLieUnlessTheUserPutAFileInTheirPlace)
{
    const QString out = freshFolder();
    const QString subfolder = out + QStringLiteral("/u/d2"); // as an unpack makes them
    const QString taken = out + QStringLiteral("/taken");
    QDir().mkpath(subfolder);
    QDir().mkpath(taken);
    const KilledRun killed = killRunWithTemporaries({ out, subfolder, taken }, QStringLiteral("f2.bin"));
    ASSERT_EQ(killed.temporaries.size(), 3);
    ASSERT_EQ(recordsOf(killed.pid).size(), 1);
    // The user puts a file of their own in the place of the last one, under the very same name.
    const QString replaced = killed.temporaries.at(2);
    writeFile(replaced + QStringLiteral(".new"), "mine");
    ASSERT_EQ(::rename(QFile::encodeName(replaced + QStringLiteral(".new")).constData(),
                  QFile::encodeName(replaced).constData()),
        0);
    // A temporary of this very process, alive while the next run sweeps, stays too.
    engine::taskfiles::WriteSettings hidden;
    hidden.hiddenTemporaries = true;
    engine::taskfiles::PendingFile live(hidden);
    const engine::taskfiles::Descriptor outFd(
        ::open(QFile::encodeName(out).constData(), O_PATH | O_DIRECTORY));
    ASSERT_TRUE(live.create(outFd.get(), QStringLiteral("live.bin"), 0666));

    const QString source = writeFile(freshFolder() + QStringLiteral("/next.bin"), randomBytes(100, 5));
    RecordingList list;
    auto next = taskOf(
        list, source,
        [&](engine::Task& t) { return engine::requestrules::cutStep(t, 1000, platform::Item(out)); }, false);
    ASSERT_TRUE(runTask(next));
    EXPECT_EQ(next->result(), Outcome::Completed);
    EXPECT_FALSE(exists(killed.temporaries.at(0)));
    EXPECT_FALSE(exists(killed.temporaries.at(1)));
    EXPECT_EQ(readFile(replaced), QByteArray("mine"));
    QStringList hiddenInOut
        = QDir(out).entryList({ QStringLiteral(".live.bin.kavelin-*") }, QDir::Files | QDir::Hidden);
    EXPECT_EQ(hiddenInOut.size(), 1);
    // Nothing of the killed run is left to do: its record went with its temporaries.
    EXPECT_EQ(recordsOf(killed.pid), QStringList());
    // The record of a live run stays, also when nothing it lists is left: the run may add to it.
    live.discard();
    engine::taskfiles::removeDeadTemporaries();
    EXPECT_EQ(recordsOf(::getpid()).size(), 1);
}

TEST_F(RunRecords, ARunThatMakesManyTemporariesKeepsASmallRecordThatStillListsTheLiveOnes)
{
    const QString out = freshFolder();
    const QByteArray outBytes = QFile::encodeName(out);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        engine::taskfiles::WriteSettings writing;
        writing.hiddenTemporaries = true;
        const int folder = ::open(outBytes.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        // Alive while the record is written again, and never named nor removed: the kill ends them.
        for (const char* name : { "first.bin", "second.bin" })
            if (!(new engine::taskfiles::PendingFile(writing))->create(folder, QByteArray(name), 0666))
                ::_exit(1);
        // Each entry is some 70 bytes: far more than the record keeps before it is written again.
        for (int i = 0; i < 8000; ++i) {
            engine::taskfiles::PendingFile done(writing);
            if (!done.create(folder, QByteArrayLiteral("done.bin"), 0666)) ::_exit(1);
        }
        ::raise(SIGKILL);
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    const QStringList records = recordsOf(pid);
    ASSERT_EQ(records.size(), 1);
    // Written again past 256 KiB: one line for each of the 8,002 temporaries would be about 700 KiB.
    EXPECT_LT(QFileInfo(engine::taskfiles::runRecordsFolder() + QLatin1Char('/') + records.at(0)).size(),
        300 * 1024);
    ASSERT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 2);

    engine::taskfiles::removeDeadTemporaries();
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList());
    EXPECT_EQ(recordsOf(pid), QStringList());
}
