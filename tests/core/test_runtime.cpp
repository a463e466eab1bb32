// What the program knows of itself without the application object: its name, its resources, and where
// an unexpected exception goes.
#include "FaultReporterSwap.h"
#include "TestEnv.h"
#include "core/MainThreadExecutor.h"
#include "core/Runtime.h"
#include "core/WorkerThread.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {

// Constructing it hands run to the main-thread executor at once; run throws, so the executor's
// fault path runs and failed() reports it.
class Throwing final : public core::MainThreadExecutor {
public:
    Throwing() { execute(); }

protected:
    void run() override { throw std::runtime_error("served work failed"); }
};

// runThread always throws; reportFault either keeps the message in the worker or passes the fault
// on to the base class.
class FailingWorker : public core::WorkerThread {
public:
    std::atomic<bool> ownReport { false };
    QString reported; // read once the worker has ended

protected:
    void runThread() override { throw std::runtime_error("worker failed"); }
    void reportFault(const core::ProgramFault& fault) override
    {
        if (ownReport)
            reported = fault.message;
        else
            core::WorkerThread::reportFault(fault);
    }
};

} // namespace

TEST(Runtime, TheNameComesFromTheExecutable)
{
    const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // The name must be whatever appNameFromExecutable derives from this test program's own file
    // name.
    EXPECT_EQ(core::appName(), core::appNameFromExecutable(executable));
}

TEST(Runtime, ResourcesLieBesideTheExecutablesFolderUnlessToldOtherwise)
{
    const platform::Item executable = platform::Item::fromUserPath(QCoreApplication::applicationFilePath());
    // Two levels up from the executable: the parent of its folder, then "Resources" inside that
    // parent.
    const platform::Item standard = executable.parent().parent().child(QStringLiteral("Resources"));
    // Saved here and restored at the end, so later tests find the folder as it was.
    const platform::Item before = core::resourcesFolder();

    // An empty Item clears any override.
    core::setResourcesFolder({});
    EXPECT_EQ(core::resourcesFolder(), standard);
    EXPECT_EQ(core::multilingualFolder(), standard.child(QStringLiteral("Multilingual")));

    const platform::Item other(testsupport::freshFolder(QStringLiteral("resources")));
    core::setResourcesFolder(other);
    EXPECT_EQ(core::resourcesFolder(), other);
    EXPECT_EQ(core::multilingualFolder(), other.child(QStringLiteral("Multilingual")));

    // A null folder restores the standard one.
    core::setResourcesFolder({});
    EXPECT_EQ(core::resourcesFolder(), standard);
    core::setResourcesFolder(before);
}

// A descriptor of the folder at path, and whether the lock on it could be taken (and is now held).
bool lockFree(const QString& path, int* fd)
{
    *fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // LOCK_NB makes flock fail at once instead of waiting when another descriptor holds the lock;
    // a failed open leaves -1 in *fd, which the caller may still close.
    return *fd >= 0 && ::flock(*fd, LOCK_EX | LOCK_NB) == 0;
}

TEST(Runtime, AStartRemovesTheTemporaryFoldersOfDeadRunsAndKeepsThoseOfLiveOnes)
{
    const QString parent = testsupport::freshFolder(QStringLiteral("runfolders"));
    const QString prefix = parent + QStringLiteral("/App Temp ");
    const QString dead = prefix + QStringLiteral("1");
    const QString live = prefix + QStringLiteral("2");
    testsupport::writeFile(dead + QStringLiteral("/releaseNotes.rtf"), "left by a killed run");
    testsupport::writeFile(live + QStringLiteral("/releaseNotes.rtf"), "of a run still going");
    int liveLock = -1;
    // Holding this lock marks run folder 2 as belonging to a live run.
    ASSERT_TRUE(lockFree(live, &liveLock));
    // Not of the kind, or not a folder of our own: a link to a folder is never followed.
    const QString elsewhere = testsupport::writeFile(parent + QStringLiteral("/elsewhere/keep"), "x");
    ASSERT_EQ(::symlink(QFile::encodeName(QFileInfo(elsewhere).path()).constData(),
                  QFile::encodeName(prefix + QStringLiteral("3")).constData()),
        0);
    QDir().mkpath(prefix + QStringLiteral("x"));

    int lock = -1;
    // createRunFolder returns the folder it made and stores in lock the descriptor holding that
    // folder's lock.
    const platform::Item made = core::createRunFolder(prefix, &lock);
    // The dead run's number is free again.
    EXPECT_EQ(made.path(), dead);
    EXPECT_GE(lock, 0);
    EXPECT_TRUE(QFileInfo(dead).isDir());
    EXPECT_FALSE(QFileInfo::exists(dead + QStringLiteral("/releaseNotes.rtf")));
    // The new folder grants no read access to others.
    EXPECT_EQ(QFileInfo(made.path()).permissions() & QFileDevice::ReadOther, 0);
    EXPECT_TRUE(QFileInfo::exists(live + QStringLiteral("/releaseNotes.rtf")));
    EXPECT_TRUE(QFileInfo::exists(elsewhere));
    EXPECT_TRUE(QFileInfo(prefix + QStringLiteral("3")).isSymLink());
    EXPECT_TRUE(QFileInfo(prefix + QStringLiteral("x")).isDir());

    // This run's folder is locked for as long as its run holds the lock; then it is a dead run's.
    int probe = -1;
    // flock locks belong to the open file description, so a second open in this same process still
    // conflicts with the run's lock.
    EXPECT_FALSE(lockFree(made.path(), &probe));
    ::close(probe);
    ::close(liveLock);
    ::close(lock);
    // With every lock released, folders 1 and 2 both belong to dead runs: 2 is removed and 1, the
    // lowest number, is taken again.
    const platform::Item next = core::createRunFolder(prefix, &lock);
    EXPECT_EQ(next.path(), dead);
    EXPECT_FALSE(QFileInfo::exists(live));
    ::close(lock);
}

TEST(Runtime, TheQuitHasNotBegun)
{
    // Beginning it is for the quit's own tests, which run each in a program of its own.
    EXPECT_FALSE(core::quitting());
}

TEST(Runtime, FaultsOfWorkersAndServedWorkGoToTheReporter)
{
    Reported reported;
    // Each fault is recorded with its context; entries read as context, type and message joined by
    // bars, as the checks below show.
    ReporterSwap swap([&](const core::ProgramFault& f, const QString& m) { reported.add(f, m); });

    core::reportFault(
        core::ProgramFault { QStringLiteral("std::logic_error"), QStringLiteral("direct"), 0, {} },
        QStringLiteral("while testing"));
    EXPECT_EQ(reported.faults, QStringList { QStringLiteral("while testing|std::logic_error|direct") });

    auto worker = std::make_shared<FailingWorker>();
    worker->run();
    // Waiting for runningCount to reach 0 as well makes sure the worker has ended before the next
    // step.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return reported.size() == 2 && core::WorkerThread::runningCount() == 0; }));
    // A worker's fault carries an empty context, hence the leading bar.
    EXPECT_EQ(reported.faults.at(1), QStringLiteral("|std::runtime_error|worker failed"));

    std::atomic<bool> failed { false };
    // Built on a second thread, so the executor has to hand the work to this thread, which serves
    // it while it waits.
    std::thread asker([&] { failed = Throwing().failed(); });
    ASSERT_TRUE(testsupport::spinUntil([&] { return reported.size() == 3; }));
    asker.join();
    EXPECT_TRUE(failed.load());
    EXPECT_EQ(reported.faults.at(2), QStringLiteral("|std::runtime_error|served work failed"));
}

TEST(Runtime, AWorkerMayReportItsOwnFaults)
{
    Reported reported;
    ReporterSwap swap([&](const core::ProgramFault& f, const QString& m) { reported.add(f, m); });

    auto worker = std::make_shared<FailingWorker>();
    worker->ownReport = true;
    worker->run();
    ASSERT_TRUE(testsupport::spinUntil([&] { return core::WorkerThread::runningCount() == 0; }));
    EXPECT_EQ(worker->reported, QStringLiteral("worker failed"));
    // The worker kept the fault to itself: the reporter received nothing.
    EXPECT_EQ(reported.size(), 0);
}

TEST(Runtime, WithoutAReporterAFaultIsWrittenToStandardError)
{
    // With an empty reporter, reportFault writes to standard error in the form "context: type:
    // message".
    ReporterSwap swap({});
    ::testing::internal::CaptureStderr();
    core::reportFault(
        core::ProgramFault { QStringLiteral("std::runtime_error"), QStringLiteral("nobody listens"), 0, {} },
        QStringLiteral("Saving"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Saving: std::runtime_error: nobody listens\n");
}
