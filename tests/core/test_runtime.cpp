// What the program knows of itself without the application object: its name, its resources, and where
// an unexpected exception goes.
#include "FaultReporterSwap.h"
#include "TestEnv.h"
#include "core/Runtime.h"
#include "core/claMainThreadExecutor.h"
#include "core/claThread.h"
#include <QCoreApplication>
#include <QFileInfo>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

class Throwing final : public claMainThreadExecutor {
public:
    Throwing() { Execute(); }

protected:
    void Run() override { throw std::runtime_error("served work failed"); }
};

class FailingWorker : public claThread {
public:
    std::atomic<bool> ownReport { false };
    QString reported; // read once the worker has ended

protected:
    void RunThread() override { throw std::runtime_error("worker failed"); }
    void ReportFault(const ProgramFault& fault) override
    {
        if (ownReport)
            reported = fault.message;
        else
            claThread::ReportFault(fault);
    }
};

} // namespace

TEST(Runtime, TheNameComesFromTheExecutable)
{
    const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    EXPECT_EQ(core::appName(), core::appNameFromExecutable(executable));
}

TEST(Runtime, ResourcesLieBesideTheExecutablesFolderUnlessToldOtherwise)
{
    const platform::Item executable = platform::Item::fromUserPath(QCoreApplication::applicationFilePath());
    const platform::Item standard = executable.parent().parent().child(QStringLiteral("Resources"));
    const platform::Item before = core::resourcesFolder();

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

TEST(Runtime, TheQuitHasNotBegun)
{
    // Beginning it is for the quit's own tests, which run each in a program of its own.
    EXPECT_FALSE(core::quitting());
}

TEST(Runtime, FaultsOfWorkersAndServedWorkGoToTheReporter)
{
    Reported reported;
    ReporterSwap swap([&](const ProgramFault& f, const QString& m) { reported.add(f, m); });

    core::reportFault(ProgramFault { QStringLiteral("std::logic_error"), QStringLiteral("direct"), 0, {} },
        QStringLiteral("while testing"));
    EXPECT_EQ(reported.faults, QStringList { QStringLiteral("while testing|std::logic_error|direct") });

    auto worker = std::make_shared<FailingWorker>();
    worker->Run();
    ASSERT_TRUE(
        testsupport::spinUntil([&] { return reported.size() == 2 && claThread::RunningCount() == 0; }));
    EXPECT_EQ(reported.faults.at(1), QStringLiteral("|std::runtime_error|worker failed"));

    std::atomic<bool> failed { false };
    std::thread asker([&] { failed = Throwing().Failed(); });
    ASSERT_TRUE(testsupport::spinUntil([&] { return reported.size() == 3; }));
    asker.join();
    EXPECT_TRUE(failed.load());
    EXPECT_EQ(reported.faults.at(2), QStringLiteral("|std::runtime_error|served work failed"));
}

TEST(Runtime, AWorkerMayReportItsOwnFaults)
{
    Reported reported;
    ReporterSwap swap([&](const ProgramFault& f, const QString& m) { reported.add(f, m); });

    auto worker = std::make_shared<FailingWorker>();
    worker->ownReport = true;
    worker->Run();
    ASSERT_TRUE(testsupport::spinUntil([&] { return claThread::RunningCount() == 0; }));
    EXPECT_EQ(worker->reported, QStringLiteral("worker failed"));
    EXPECT_EQ(reported.size(), 0);
}

TEST(Runtime, WithoutAReporterAFaultIsWrittenToStandardError)
{
    ReporterSwap swap({});
    ::testing::internal::CaptureStderr();
    core::reportFault(
        ProgramFault { QStringLiteral("std::runtime_error"), QStringLiteral("nobody listens"), 0, {} },
        QStringLiteral("Saving"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Saving: std::runtime_error: nobody listens\n");
}
