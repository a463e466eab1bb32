// The auto-quit the operations list arms when its last row goes.
#include "TaskHarness.h"
#include "app/App.h"
#include "app/claAutoQuitTimer.h"
#include "core/claPreferences.h"
#include "ui/claFilePerform.h"
#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <gtest/gtest.h>

using namespace testsupport;

TEST(AutoQuit, TheLastRowOfARunStartedWithFilesArmsTheAutoQuitOnlyWithTheMainWindowAlone)
{
    App().replacePreferences(
        std::make_unique<claPreferences>(freshFolder(QStringLiteral("prefs")) + QStringLiteral("/p")));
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
        App().setQuitAfter(c.quitAfter);
        App().preferences()->AutoQuit = c.autoQuit;
        other.setVisible(c.otherWindow);
        claFilePerform list; // the main window's list, outside a window
        auto task = std::make_shared<claTaskThread>();
        task->Info
            = list.AddInfo(QStringLiteral("task"), 0, 0, QStringLiteral("Preparing"), RowIcon::None, task);
        ASSERT_TRUE(runTask(task));
        EXPECT_TRUE(list.Info.isEmpty());
        EXPECT_EQ(App().autoQuitArmed(), c.armed) << c.quitAfter << c.autoQuit << c.otherWindow;
        App().disarmAutoQuit(); // never let it quit the test
    }
    App().setQuitAfter(true);
    App().replacePreferences(nullptr);
    for (QWidget* w : std::as_const(leftOpen))
        if (w) w->show();
}
