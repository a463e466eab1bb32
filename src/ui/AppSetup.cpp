#include "AppSetup.h"
#include "App.h"
#include "MainMenu.h"
#include "OperationsSetup.h"
#include "claFilePerform.h"
#include "claTaskThread.h"
#include "winMain.h"
#include <QMenu>

void InstallUserInterface()
{
    auto* menu = new MainMenu();
    App().MenuBar = menu;
    menu->AddHandler(QStringLiteral("FileQuit"), [] {
        App().RequestQuit(true);
        return true;
    });

    // Minimize and Zoom follow the window in front: decided whenever a menu opens or another window
    // comes to the front (so their shortcuts are right too).
    for (QMenu* m : menu->findChildren<QMenu*>())
        QObject::connect(m, &QMenu::aboutToShow, m, [] { App().Event_EnableMenuItems(); });
    QObject::connect(&App(), &QApplication::focusChanged, &App(), [] { App().Event_EnableMenuItems(); });

    App().hooks.showMainWindow = [] { MainWindow().Show(); };
    App().hooks.mainWindow = []() -> QWidget* { return &MainWindow(); };
    App().hooks.operationsList = []() -> claFilePerformList* { return &MainWindow().canPerform(); };
    App().hooks.refreshMainWindow = [] {
        if (MainWindowExists()) MainWindow().Refresh();
    };
    App().hooks.confirmQuit = [] { return !MainWindowExists() || !MainWindow().Event_CancelClose(); };
    App().hooks.cancelAllTasks = [] { claTaskThread::CancelAll(); };
    App().hooks.tasksRunning = [] { return !claTaskThread::RunningTasks().empty(); };

    InstallOperations();
}
