// The auto-quit the operations list arms when its last row goes.
#include "TaskHarness.h"
#include "app/App.h"
#include "app/AutoQuitTimer.h"
#include "core/Preferences.h"
#include "ui/OperationsListWidget.h"
#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <gtest/gtest.h>

using namespace testsupport;

TEST(AutoQuit, TheLastRowOfARunStartedWithFilesArmsTheAutoQuitOnlyWithTheMainWindowAlone)
{
    app::kavelinApp().replacePreferences(
        std::make_unique<core::Preferences>(freshFolder(QStringLiteral("prefs")) + QStringLiteral("/p")));
    // The windows earlier tests left open would count as windows besides the main window: out of sight
    // for this test, back as they were afterwards.
    QList<QPointer<QWidget>> leftOpen;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) leftOpen.append(w);
    for (QWidget* w : std::as_const(leftOpen))
        w->hide();
    QWidget mainWindow;
    mainWindow.show();
    QWidget other;
    struct Case {
        bool quitAfter, autoQuit, otherWindow, armed;
    } cases[] = {
        { true, true, false, true },
        { false, true, false, false },
        { true, false, false, false },
        { true, true, true, false },
    };
    for (const Case& c : cases) {
        app::kavelinApp().setQuitAfter(c.quitAfter);
        app::kavelinApp().preferences()->autoQuit = c.autoQuit;
        other.setVisible(c.otherWindow);
        ui::OperationsListWidget list; // the main window's list, outside a window
        auto task = std::make_shared<engine::Task>();
        task->info = list.addInfo(
            QStringLiteral("task"), 0, 0, QStringLiteral("Preparing"), engine::RowIcon::None, task);
        ASSERT_TRUE(runTask(task));
        EXPECT_TRUE(list.info.isEmpty());
        EXPECT_EQ(app::kavelinApp().autoQuitArmed(), c.armed) << c.quitAfter << c.autoQuit << c.otherWindow;
        app::kavelinApp().disarmAutoQuit(); // never let it quit the test
    }
    app::kavelinApp().setQuitAfter(true);
    app::kavelinApp().replacePreferences(nullptr);
    for (QWidget* w : std::as_const(leftOpen))
        if (w) w->show();
}
