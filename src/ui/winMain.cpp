#include "winMain.h"
#include "App.h"
#include "MainMenu.h"
#include "claFilePerform.h"
#include "claProgressBar.h"
#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QStatusBar>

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
    m_canPerform = new claFilePerform(this);
    m_canPerform->setObjectName(QStringLiteral("canPerform"));
    setCentralWidget(m_canPerform);

    // The status line at the window's foot: the operations count, centred.
    auto* foot = new QStatusBar(this);
    foot->setSizeGripEnabled(false);
    m_staStatus = new QLabel(foot);
    m_staStatus->setObjectName(QStringLiteral("staStatus"));
    m_staStatus->setAlignment(Qt::AlignCenter);
    m_staStatus->setTextFormat(Qt::PlainText);
    foot->addWidget(m_staStatus, 1);
    setStatusBar(foot);
    connect(m_canPerform, &claFilePerform::statusChanged, m_staStatus, &QLabel::setText);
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
    // The count of no operations shows from the start.
    m_canPerform->UpdateStatus();
}

std::unique_ptr<claProgressBarControl> winMain::GetNewBar()
{
    // A child of the list rather than of the window, so the list's coordinates place it: the menu bar
    // and the toolbar lie above the list inside the window.
    auto bar = std::make_unique<claProgressBar>(m_canPerform);
    bar->setGeometry(36, -57, width() - 72, 12);
    bar->SetMaximum(0);
    bar->SetValue(0);
    bar->show();
    return bar;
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
