#include "ui/AppSetup.h"
#include "app/App.h"
#include "app/Pictures.h"
#include "engine/claTaskThread.h"
#include "operations/OperationsSetup.h"
#include "operations/Requests.h"
#include "ui/MainMenu.h"
#include "ui/claFilePerform.h"
#include "ui/winAbout.h"
#include "ui/winMain.h"
#include "ui/winPreferences.h"
#include <QMenu>

namespace {

// The main window as the application object sees it.
class MainWindows final : public AppWindows {
public:
    void showMainWindow() override { MainWindow().Show(); }
    void refreshMainWindow() override
    {
        if (MainWindowExists()) MainWindow().Refresh();
    }
    bool confirmQuit() override { return !MainWindowExists() || !MainWindow().Event_CancelClose(); }
};

} // namespace

void InstallUserInterface()
{
    auto* menu = new MainMenu();
    App().setMenuBar(menu);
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

    static MainWindows windows;
    App().SetWindows(&windows);
    QApplication::setWindowIcon(QIcon(picAppIcon()));

    InstallOperations();
    operations::requests().setSheetParent([]() -> QWidget* { return &MainWindow(); });
    operations::requests().setOperationsList(
        []() -> claFilePerformList* { return &MainWindow().canPerform(); });
}
