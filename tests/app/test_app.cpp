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
    for (const auto& c : cases)
        EXPECT_EQ(core::appNameFromExecutable(QString::fromUtf8(c.exe)), QString::fromUtf8(c.name)) << c.exe;
    EXPECT_EQ(App().GetNonReleaseVersion(), 79);
}

TEST(AppName, IsWhatTitleBarsAndTheDesktopShowForTheProgram)
{
    // Windows without a title of their own fall back to the application's name: the program's, never the
    // executable's file name ("core_tests" here, "kavelin" when installed).
    EXPECT_EQ(QCoreApplication::applicationName(), core::appName());
    const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    EXPECT_NE(QCoreApplication::applicationName(), executable);
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), core::appName());
    // The desktop entry the windows belong to (packaging/kavelin.desktop).
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("kavelin"));
}

TEST(AppDocuments, BeforeStartUpDocumentsAreOnlyCollectedAfterItEachOneRestartsTheBatch)
{
    QSignalSpy timers(&App(), &KavelinApp::documentsWaiting);
    App().takeOpenFiles();

    App().setStarted(false);
    App().Event_OpenDocument(Item(QStringLiteral("/a")));
    App().Event_OpenDocument(Item(QStringLiteral("/b")));
    EXPECT_EQ(timers.count(), 0);

    App().setStarted(true);
    for (const char* p : { "/c", "/d", "/e" })
        App().Event_OpenDocument(Item(QString::fromLatin1(p)));
    EXPECT_EQ(timers.count(), 3);
    EXPECT_EQ(App().openFiles().size(), 5);

    App().setStarted(false);
    App().takeOpenFiles();
}

TEST(AppDocuments, AStartWithoutDocumentsEndsAutoQuitForTheRun)
{
    EXPECT_TRUE(App().quitAfter());
    App().Event_NewDocument();
    EXPECT_FALSE(App().quitAfter());
    App().setQuitAfter(true);
}

TEST(AppAppearance, AChangeRepaintsTheMainWindowOnlyWhileItIsOpen)
{
    int refreshes = 0;
    testsupport::FakeAppWindows windows;
    windows.onRefreshMainWindow = [&] { ++refreshes; };
    App().setMainWindowOpen(false);
    App().Event_AppearanceChanged();
    EXPECT_EQ(refreshes, 0);
    App().setMainWindowOpen(true);
    App().Event_AppearanceChanged();
    EXPECT_EQ(refreshes, 1);
    App().setMainWindowOpen(false);
}

TEST(AppError, ShowsTheLocalisedMessageWithTheGivenExplanationUnchanged)
{
    testsupport::FakeDialogs dialogs;
    LanguageGuard language({ QStringLiteral("AppErrorMessage"), QStringLiteral("ButtonOK") },
        { QStringLiteral("Something went wrong."), QStringLiteral("OK") });
    App().Error(QString());
    App().Error(QStringLiteral("The file \"a <!%PLACEHOLDER#1%!>\" cannot be read."));
    ASSERT_EQ(dialogs.fake->messages.size(), 2);
    const auto& first = dialogs.fake->messages[0];
    EXPECT_EQ(first.title, core::appName());
    EXPECT_EQ(first.message, QStringLiteral("Something went wrong."));
    EXPECT_EQ(first.explanation, QString());
    EXPECT_EQ(first.icon, platform::MessageIcon::Stop);
    EXPECT_EQ(first.actionButton, QStringLiteral("OK"));
    EXPECT_TRUE(first.cancelButton.isEmpty());
    EXPECT_EQ(dialogs.fake->messages[1].explanation,
        QStringLiteral("The file \"a <!%PLACEHOLDER#1%!>\" cannot be read."));
}

TEST(AppError, AnExceptionThatNoCodeCaughtIsReportedAndTheProgramRunsOn)
{
    testsupport::FakeDialogs dialogs;
    bool after = false;
    QTimer::singleShot(0, [] { throw std::runtime_error("nobody caught this"); });
    QTimer::singleShot(5, [&] { after = true; });
    testsupport::spinUntil([&] { return after; });
    EXPECT_TRUE(after);
    ASSERT_EQ(dialogs.fake->messages.size(), 1);
    EXPECT_TRUE(dialogs.fake->messages[0].explanation.contains(QStringLiteral("nobody caught this")));
    EXPECT_NE(App().lastErrorReport(), nullptr);
}

TEST(App, TheQuitHasNotBegun)
{
    // Beginning the quit is for the quit's own tests, which run each in a program of its own.
    EXPECT_FALSE(App().IsQuitting());
}
