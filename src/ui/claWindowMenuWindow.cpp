#include "ui/claWindowMenuWindow.h"
#include "app/App.h"
#include "core/Multilingual.h"
#include "core/claPreferences.h"
#include "desktop/Dialogs.h"
#include "desktop/Windows.h"
#include "ui/MainMenu.h"
#include <QCloseEvent>
#include <QMenu>
#include <algorithm>

namespace {

// The top margin keeps a newly opened window clear of the panels at the screen's top.
constexpr int TopMargin = 78;

} // namespace

claWindowMenuItem::claWindowMenuItem(claWindowMenuWindow* window)
    : QAction(window)
    , m_window(window)
{
    setCheckable(true);
    connect(this, &QAction::triggered, this, [this] { Action(); });
}

claWindowMenuWindow* claWindowMenuItem::menuWindow() const
{
    return qobject_cast<claWindowMenuWindow*>(m_window.data());
}

void claWindowMenuItem::EnableMenu()
{
    claWindowMenuWindow* window = menuWindow();
    if (!window) return;
    setText(platform::literalText(window->windowTitle()));
    // Only the front window that is a document window or a modeless dialog gets the mark; sheets and
    // modal dialogs are passed over, so the main window keeps its mark under a sheet.
    setChecked(platform::frontOrdinaryWindow() == window);
}

bool claWindowMenuItem::Action()
{
    if (claWindowMenuWindow* window = menuWindow()) window->BringToFront();
    return false;
}

claWindowMenuWindow::claWindowMenuWindow(QWidget* parent)
    : QMainWindow(parent)
{
    platform::installWindowRegistry();
    if (MainMenu* menu = MainMenu::Installed())
        menu->AddWindowHandler(
            this, QStringLiteral("WindowEnterFullscreen"), [this] { return WindowEnterFullscreenAction(); });
}

claWindowMenuWindow::~claWindowMenuWindow()
{
    // A window deleted while shown is closed only by its widget part, after this part is gone: its entry
    // leaves the menu now, while it still names a whole window.
    RemoveEntry();
}

void claWindowMenuWindow::showEvent(QShowEvent* e)
{
    // Qt delivers the show event before the window reaches the screen, so the size and place set here
    // are the ones it first shows with.
    if (!m_open && !e->spontaneous()) Open();
    QMainWindow::showEvent(e);
}

void claWindowMenuWindow::Open()
{
    m_open = true;
    // Windows are listed in the Window menu in the order they were opened.
    if (MainMenu* menu = MainMenu::Installed()) {
        if (QMenu* windowMenu = menu->menu(QStringLiteral("WindowMenu"))) {
            m_windowMenuItem = new claWindowMenuItem(this);
            m_windowMenuItem->setText(platform::literalText(windowTitle()));
            windowMenu->addAction(m_windowMenuItem);
        }
    }
    // The remembered size, made to fit the main screen's free area: the screen may have shrunk since.
    const QRect area = platform::mainScreenAvailableArea();
    const auto* prefs = App().preferences();
    if (!Event_DontRememberSize() && prefs && prefs->WindowMenuWindowWidth >= 1
        && prefs->WindowMenuWindowHeight >= 1) {
        const double w = std::min(double(area.width()) - 2, double(prefs->WindowMenuWindowWidth));
        const double h
            = std::min(double(area.height()) - TopMargin - 1, double(prefs->WindowMenuWindowHeight));
        resize(int(w), int(h));
    }
    // Centred in the free area left after 1 pixel at the sides and the bottom and the top margin.
    const double left = (area.left() + 1) + std::max(0.0, (double(area.width()) - 2 - width()) * 0.5);
    const double top
        = (area.top() + TopMargin) + std::max(0.0, (double(area.height()) - 1 - height() - TopMargin) * 0.5);
    move(int(left), int(top));
    // Only resizes made by the user from now on are remembered, not the placing above.
    m_placed = true;
    Event_Open();
}

void claWindowMenuWindow::closeEvent(QCloseEvent* e)
{
    QMainWindow::closeEvent(e);
    if (e->isAccepted()) Close();
}

void claWindowMenuWindow::Close()
{
    if (!m_open) return;
    m_open = false;
    RemoveEntry();
    Event_Close();
}

void claWindowMenuWindow::RemoveEntry()
{
    if (!m_windowMenuItem) return;
    if (MainMenu* menu = MainMenu::Installed())
        if (QMenu* windowMenu = menu->menu(QStringLiteral("WindowMenu")))
            windowMenu->removeAction(m_windowMenuItem);
    m_windowMenuItem->deleteLater();
    m_windowMenuItem = nullptr;
}

void claWindowMenuWindow::resizeEvent(QResizeEvent* e)
{
    QMainWindow::resizeEvent(e);
    // Tested in this order; a later test is not made when an earlier one fails.
    if (m_placed && !Event_DontRememberSize() && !platform::isFullScreen(this)) {
        if (auto* prefs = App().preferences()) {
            prefs->WindowMenuWindowWidth = width();
            prefs->WindowMenuWindowHeight = height();
        }
    }
}

void claWindowMenuWindow::UpdateMenuItems()
{
    if (MainMenu* menu = MainMenu::Installed()) {
        if (QAction* fullScreen = menu->item(QStringLiteral("WindowEnterFullscreen"))) {
            if (FullScreenButton()) fullScreen->setEnabled(true);
            fullScreen->setText(platform::literalText(Multilingual::GetString(platform::isFullScreen(this)
                    ? QStringLiteral("MenuWindowEnterFullScreenExit")
                    : QStringLiteral("MenuWindowEnterFullScreen"))));
        }
    }
    Event_EnableMenuItems();
}

void claWindowMenuWindow::BringToFront()
{
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

bool claWindowMenuWindow::WindowEnterFullscreenAction()
{
    platform::toggleFullScreen(this);
    return true;
}
