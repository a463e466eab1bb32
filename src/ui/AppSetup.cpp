#include "AppSetup.h"
#include "App.h"
#include "MainMenu.h"
#include "Pictures.h"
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

    // The application's own commands; the windows register theirs.
    const auto command = [menu](const char* name, void (KavelinApp::*method)()) {
        menu->AddHandler(QLatin1String(name), [method] {
            (App().*method)();
            return true;
        });
    };
    command("WindowMinimize", &KavelinApp::WindowMinimize);
    command("WindowZoom", &KavelinApp::WindowZoom);
    command("WindowBringAllToFront", &KavelinApp::WindowBringAllToFront);
    command("TarnwickNews", &KavelinApp::TarnwickNews);
    // The menus also follow a change of the window in front without a menu being opened.
    QObject::connect(&App(), &QApplication::focusChanged, menu, &MainMenu::Update);

    App().hooks.showMainWindow = [] { MainWindow().Show(); };
    App().hooks.mainWindow = []() -> QWidget* { return &MainWindow(); };
    App().hooks.operationsList = []() -> claFilePerformList* { return &MainWindow().canPerform(); };
    App().hooks.refreshMainWindow = [] {
        if (MainWindowExists()) MainWindow().Refresh();
    };
    QApplication::setWindowIcon(QIcon(picAppIcon()));
    App().hooks.confirmQuit = [] { return !MainWindowExists() || !MainWindow().Event_CancelClose(); };
    App().hooks.cancelAllTasks = [] { claTaskThread::CancelAll(); };
    App().hooks.tasksRunning = [] { return !claTaskThread::RunningTasks().empty(); };

    InstallOperations();
}
