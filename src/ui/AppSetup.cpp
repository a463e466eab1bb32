/*
 * Builds the main menu bar and installs it on the application object, then registers handlers for
 * quitting, for the application's own commands and for the preferences and about windows. A static
 * MainWindows adapter lets the application object show, refresh and ask about the main window
 * without knowing its type. Last it installs the operations and gives the requests functions that
 * reach the main window and its operations list when they are needed.
 */
#include "ui/AppSetup.h"
#include "app/App.h"
#include "app/Pictures.h"
#include "engine/Task.h"
#include "operations/OperationsSetup.h"
#include "operations/Requests.h"
#include "ui/AboutWindow.h"
#include "ui/MainMenu.h"
#include "ui/MainWindow.h"
#include "ui/OperationsListWidget.h"
#include "ui/PreferencesWindow.h"
#include <QMenu>

namespace ui {

namespace {

// The main window as the application object sees it.
class MainWindows final : public app::AppWindows {
public:
    void showMainWindow() override { mainWindow().showWindow(); }
    void refreshMainWindow() override
    {
        if (mainWindowExists()) mainWindow().refresh();
    }
    // Quitting may go on when there is no main window, or when its onCancelClose() returns false.
    bool confirmQuit() override { return !mainWindowExists() || !mainWindow().onCancelClose(); }
};

} // namespace

void doInstallUserInterface()
{
    auto* menu = new MainMenu();
    app::kavelinApp().setMenuBar(menu);
    menu->addHandler(QStringLiteral("FileQuit"), [] {
        app::kavelinApp().requestQuit(true);
        return true;
    });

    // The application's own commands; the windows register theirs.
    const auto command = [menu](const char* name, void (app::KavelinApp::*method)()) {
        // The member pointer is captured by value, so each handler calls that method on whatever
        // kavelinApp() returns when the command runs.
        menu->addHandler(QLatin1String(name), [method] {
            (app::kavelinApp().*method)();
            return true;
        });
    };
    command("WindowMinimize", &app::KavelinApp::windowMinimize);
    command("WindowZoom", &app::KavelinApp::windowZoom);
    command("WindowBringAllToFront", &app::KavelinApp::windowBringAllToFront);
    command("TarnwickNews", &app::KavelinApp::tarnwickNews);
    command("HelpHelp", &app::KavelinApp::helpHelp);
    command("HelpTarnwickSupport", &app::KavelinApp::helpTarnwickSupport);
    command("HelpReleaseNotes", &app::KavelinApp::helpReleaseNotes);
    // The preferences and about windows: the open one comes to the front, else a new one opens.
    menu->addHandler(QStringLiteral("EditPreferences"), [] {
        preferencesWindow().bringToFront();
        return true;
    });
    menu->addHandler(QStringLiteral("HelpAbout"), [] {
        // aboutWindow() already shows a new window; for one that was open, these calls bring it to
        // the front and give it focus.
        AboutWindow& about = aboutWindow();
        about.show();
        about.raise();
        about.activateWindow();
        return true;
    });

    // Static, so the address handed to setWindows stays valid after this function returns.
    static MainWindows windows;
    app::kavelinApp().setWindows(&windows);
    QApplication::setWindowIcon(QIcon(app::picAppIcon()));

    operations::installOperations();
    // Lambdas, so the main window is looked up each time the requests ask for it, not now.
    operations::requests().setSheetParent([]() -> QWidget* { return &mainWindow(); });
    operations::requests().setOperationsList(
        []() -> engine::OperationsList* { return &mainWindow().operationsWidget(); });
}

} // namespace ui
