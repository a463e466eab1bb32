#include "AppSetup.h"
#include "App.h"
#include "MainMenu.h"
#include "winMain.h"

void InstallUserInterface()
{
    auto* menu = new MainMenu();
    App().MenuBar = menu;
    menu->AddHandler(QStringLiteral("FileQuit"), [] {
        App().RequestQuit(true);
        return true;
    });

    App().hooks.showMainWindow = [] { MainWindow().Show(); };
    App().hooks.refreshMainWindow = [] {
        if (MainWindowExists()) MainWindow().Refresh();
    };
    App().hooks.confirmQuit = [] { return !MainWindowExists() || !MainWindow().Event_CancelClose(); };
}
