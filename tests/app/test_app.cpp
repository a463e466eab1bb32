// The application object's own behaviour: its name, the documents it collects, appearance changes, the
// error dialog and exceptions that no code caught.
#include "DesktopTestEnv.h"
#include "FakeApp.h"
#include "LanguageGuard.h"
#include "TestEnv.h"
#include "app/App.h"
#include "core/Multilingual.h"
#include "core/Runtime.h"
#include "desktop/Dialogs.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

// The name is the part before the first dot, with each space-separated word given a raised first
// letter and the rest lowered. So "fILE sPLITTER.x" loses ".x" and becomes "File Splitter", and an
// empty name stays empty.
TEST(AppName, TakesTheExecutableNameBeforeTheFirstDotInTitleCase)
{
    const struct {
        const char* exe;
        const char* name;
    } cases[] = {
        { "kavelin", "Kavelin" },
        { "KAVELIN", "Kavelin" },
        { "kavelin.bin.old", "Kavelin" },
        { "file splitter", "File Splitter" },
        { "fILE sPLITTER.x", "File Splitter" },
        { "", "" },
    };
    // Each check streams the executable name, so a failure shows which case broke.
    for (const auto& c : cases)
        EXPECT_EQ(core::appNameFromExecutable(QString::fromUtf8(c.exe)), QString::fromUtf8(c.name)) << c.exe;
    EXPECT_EQ(app::kavelinApp().getNonReleaseVersion(), 79);
}

TEST(AppName, IsWhatTitleBarsAndTheDesktopShowForTheProgram)
{
    // Windows without a title of their own fall back to the application's name: the program's, never the
    // executable's file name ("core_tests" here, "kavelin" when installed).
    EXPECT_EQ(QCoreApplication::applicationName(), core::appName());
    // Only the file name, without its folder, is compared with the application's name.
    const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    EXPECT_NE(QCoreApplication::applicationName(), executable);
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), core::appName());
    // The desktop entry the windows belong to (packaging/kavelin.desktop).
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("kavelin"));
}

// Before start-up a document is only stored. From then on each one also emits documentsWaiting, so
// three documents give three signals while all five are kept.
TEST(AppDocuments, BeforeStartUpDocumentsAreOnlyCollectedAfterItEachOneRestartsTheBatch)
{
    QSignalSpy timers(&app::kavelinApp(), &app::KavelinApp::documentsWaiting);
    // Empties the list left by earlier tests, so the count below is two plus three.
    app::kavelinApp().takeOpenFiles();

    app::kavelinApp().setStarted(false);
    app::kavelinApp().onOpenDocument(platform::Item(QStringLiteral("/a")));
    app::kavelinApp().onOpenDocument(platform::Item(QStringLiteral("/b")));
    EXPECT_EQ(timers.count(), 0);

    app::kavelinApp().setStarted(true);
    for (const char* p : { "/c", "/d", "/e" })
        app::kavelinApp().onOpenDocument(platform::Item(QString::fromLatin1(p)));
    EXPECT_EQ(timers.count(), 3);
    EXPECT_EQ(app::kavelinApp().openFiles().size(), 5);

    // The started flag and the list are put back for the tests that follow in the same program.
    app::kavelinApp().setStarted(false);
    app::kavelinApp().takeOpenFiles();
}

TEST(AppDocuments, AStartWithoutDocumentsEndsAutoQuitForTheRun)
{
    // The auto-quit flag begins set, and a start with no documents clears it. The test's last line
    // sets it again for later tests.
    EXPECT_TRUE(app::kavelinApp().quitAfter());
    app::kavelinApp().onNewDocument();
    EXPECT_FALSE(app::kavelinApp().quitAfter());
    app::kavelinApp().setQuitAfter(true);
}

TEST(AppAppearance, AChangeRepaintsTheMainWindowOnlyWhileItIsOpen)
{
    int refreshes = 0;
    testsupport::FakeAppWindows windows;
    // The fake windows count how often the main window is asked to repaint.
    windows.onRefreshMainWindow = [&] { ++refreshes; };
    app::kavelinApp().setMainWindowOpen(false);
    app::kavelinApp().onAppearanceChanged();
    EXPECT_EQ(refreshes, 0);
    app::kavelinApp().setMainWindowOpen(true);
    app::kavelinApp().onAppearanceChanged();
    EXPECT_EQ(refreshes, 1);
    app::kavelinApp().setMainWindowOpen(false);
}

TEST(AppError, ShowsTheLocalisedMessageWithTheGivenExplanationUnchanged)
{
    testsupport::FakeDialogs dialogs;
    LanguageGuard language({ QStringLiteral("AppErrorMessage"), QStringLiteral("ButtonOK") },
        { QStringLiteral("Something went wrong."), QStringLiteral("OK") });
    // An empty explanation still gives the localised message. A text that looks like a placeholder
    // reaches the dialog as given, not substituted.
    app::kavelinApp().error(QString());
    app::kavelinApp().error(QStringLiteral("The file \"a <!%PLACEHOLDER#1%!>\" cannot be read."));
    ASSERT_EQ(dialogs.fake->messages.size(), 2);
    const auto& first = dialogs.fake->messages[0];
    EXPECT_EQ(first.title, core::appName());
    EXPECT_EQ(first.message, QStringLiteral("Something went wrong."));
    EXPECT_EQ(first.explanation, QString());
    EXPECT_EQ(first.icon, desktop::MessageIcon::Stop);
    EXPECT_EQ(first.actionButton, QStringLiteral("OK"));
    EXPECT_TRUE(first.cancelButton.isEmpty());
    EXPECT_EQ(dialogs.fake->messages[1].explanation,
        QStringLiteral("The file \"a <!%PLACEHOLDER#1%!>\" cannot be read."));
}

TEST(AppError, AnExceptionThatNoCodeCaughtIsReportedAndTheProgramRunsOn)
{
    testsupport::FakeDialogs dialogs;
    bool after = false;
    // The throw runs inside the event loop. The later timer firing shows that the loop went on
    // after the report.
    QTimer::singleShot(0, [] { throw std::runtime_error("nobody caught this"); });
    QTimer::singleShot(5, [&] { after = true; });
    testsupport::spinUntil([&] { return after; });
    EXPECT_TRUE(after);
    ASSERT_EQ(dialogs.fake->messages.size(), 1);
    EXPECT_TRUE(dialogs.fake->messages[0].explanation.contains(QStringLiteral("nobody caught this")));
    EXPECT_NE(app::kavelinApp().lastErrorReport(), nullptr);
}

TEST(App, TheQuitHasNotBegun)
{
    // Beginning the quit is for the quit's own tests, which run each in a program of its own.
    EXPECT_FALSE(app::kavelinApp().isQuitting());
}
