#include "winMain.h"
#include "App.h"
#include "MainMenu.h"
#include <QCloseEvent>
#include <QLabel>
#include <QPointer>

namespace {
QPointer<winMain> g_main;
}

winMain& MainWindow()
{
    if (!g_main) g_main = new winMain();
    return *g_main;
}

bool MainWindowExists() { return !g_main.isNull(); }

winMain::winMain()
{
    setObjectName(QStringLiteral("winMain"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(750, 350);
    setMinimumSize(500, 250);
    if (auto* menu = qobject_cast<MainMenu*>(App().MenuBar.data())) setMenuBar(menu);
    auto* list = new QWidget(this);
    list->setObjectName(QStringLiteral("canPerform"));
    setCentralWidget(list);
    AddMenuHandlers();
}

winMain::~winMain() = default;

void winMain::Show()
{
    show();
    raise();
    activateWindow();
}

void winMain::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    if (!m_opened) {
        m_opened = true;
        Event_Open();
    }
}

void winMain::Event_Open()
{
    setWindowTitle(App().GetAppName(false));
    App().MainWindowOpen = true;
}

void winMain::Refresh() { update(); }

bool winMain::Event_CancelClose() { return false; }

void winMain::closeEvent(QCloseEvent* e)
{
    // Closing the main window is quitting: the quit runs its question and sequence first.
    if (!App().IsQuitting()) {
        e->ignore();
        App().RequestQuit(true);
        return;
    }
    App().MainWindowOpen = false;
    e->accept();
}

void winMain::AddMenuHandlers()
{
    auto* menu = qobject_cast<MainMenu*>(App().MenuBar.data());
    if (!menu) return;
    menu->AddWindowHandler(this, QStringLiteral("FileCloseWindow"), [this] {
        close();
        return true;
    });
}
