#include "ui/AppSetup.h"
#include "core/App.h"
#include "core/Pictures.h"
#include "engine/claTaskThread.h"
#include "operations/OperationsSetup.h"
#include "ui/MainMenu.h"
#include "ui/claFilePerform.h"
#include "ui/winAbout.h"
#include "ui/winMain.h"
#include "ui/winPreferences.h"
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
    command("HelpHelp", &KavelinApp::HelpHelp);
    command("HelpTarnwickSupport", &KavelinApp::HelpTarnwickSupport);
    command("HelpReleaseNotes", &KavelinApp::HelpReleaseNotes);
    // The preferences and about windows: the open one comes to the front, else a new one opens.
    menu->AddHandler(QStringLiteral("EditPreferences"), [] {
        PreferencesWindow().BringToFront();
        return true;
    });
    menu->AddHandler(QStringLiteral("HelpAbout"), [] {
        winAbout& about = AboutWindow();
        about.show();
        about.raise();
        about.activateWindow();
        return true;
    });

    App().hooks.showMainWindow = [] { MainWindow().Show(); };
    App().hooks.mainWindow = []() -> QWidget* { return &MainWindow(); };
    App().hooks.operationsList = []() -> claFilePerformList* { return &MainWindow().canPerform(); };
    App().hooks.refreshMainWindow = [] {
        if (MainWindowExists()) MainWindow().Refresh();
    };
    QApplication::setWindowIcon(QIcon(picAppIcon()));
    App().hooks.confirmQuit = [] { return !MainWindowExists() || !MainWindow().Event_CancelClose(); };
    App().hooks.cancelAllTasks = [] { claTaskThread::CancelAll(); };

    InstallOperations();
}
