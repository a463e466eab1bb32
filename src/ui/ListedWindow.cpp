#include "ui/ListedWindow.h"
#include "app/App.h"
#include "core/Multilingual.h"
#include "core/Preferences.h"
#include "desktop/Dialogs.h"
#include "desktop/Windows.h"
#include "ui/MainMenu.h"
#include <QCloseEvent>
#include <QMenu>
#include <algorithm>

namespace ui {

namespace {

// The top margin keeps a newly opened window clear of the panels at the screen's top.
constexpr int TopMargin = 78;

} // namespace

ListedWindowAction::ListedWindowAction(ListedWindow* window)
    : QAction(window)
    , m_window(window)
{
    setCheckable(true);
    connect(this, &QAction::triggered, this, [this] { action(); });
}

ListedWindow* ListedWindowAction::menuWindow() const
{
    return qobject_cast<ListedWindow*>(m_window.data());
}

void ListedWindowAction::enableMenu()
{
    ListedWindow* window = menuWindow();
    if (!window) return;
    setText(desktop::literalText(window->windowTitle()));
    // Only the front window that is a document window or a modeless dialog gets the mark; sheets and
    // modal dialogs are passed over, so the main window keeps its mark under a sheet.
    setChecked(desktop::frontOrdinaryWindow() == window);
}

bool ListedWindowAction::action()
{
    if (ListedWindow* window = menuWindow()) window->bringToFront();
    return false;
}

ListedWindow::ListedWindow(QWidget* parent)
    : QMainWindow(parent)
{
    desktop::installWindowRegistry();
    if (MainMenu* menu = MainMenu::installed())
        menu->addWindowHandler(
            this, QStringLiteral("WindowEnterFullscreen"), [this] { return windowEnterFullscreenAction(); });
}

ListedWindow::~ListedWindow()
{
    // A window deleted while shown is closed only by its widget part, after this part is gone: its entry
    // leaves the menu now, while it still names a whole window.
    removeEntry();
}

void ListedWindow::showEvent(QShowEvent* e)
{
    // Qt delivers the show event before the window reaches the screen, so the size and place set here
    // are the ones it first shows with.
    if (!m_open && !e->spontaneous()) open();
    QMainWindow::showEvent(e);
}

void ListedWindow::open()
{
    m_open = true;
    // Windows are listed in the Window menu in the order they were opened.
    if (MainMenu* menu = MainMenu::installed()) {
        if (QMenu* windowMenu = menu->menu(QStringLiteral("WindowMenu"))) {
            m_windowMenuItem = new ListedWindowAction(this);
            m_windowMenuItem->setText(desktop::literalText(windowTitle()));
            windowMenu->addAction(m_windowMenuItem);
        }
    }
    // The remembered size, made to fit the main screen's free area: the screen may have shrunk since.
    const QRect area = desktop::mainScreenAvailableArea();
    const auto* prefs = app::kavelinApp().preferences();
    if (!onDontRememberSize() && prefs && prefs->windowMenuWindowWidth >= 1
        && prefs->windowMenuWindowHeight >= 1) {
        const double w = std::min(double(area.width()) - 2, double(prefs->windowMenuWindowWidth));
        const double h
            = std::min(double(area.height()) - TopMargin - 1, double(prefs->windowMenuWindowHeight));
        resize(int(w), int(h));
    }
    // Centred in the free area left after 1 pixel at the sides and the bottom and the top margin.
    const double left = (area.left() + 1) + std::max(0.0, (double(area.width()) - 2 - width()) * 0.5);
    const double top
        = (area.top() + TopMargin) + std::max(0.0, (double(area.height()) - 1 - height() - TopMargin) * 0.5);
    move(int(left), int(top));
    // Only resizes made by the user from now on are remembered, not the placing above.
    m_placed = true;
    onOpen();
}

void ListedWindow::closeEvent(QCloseEvent* e)
{
    QMainWindow::closeEvent(e);
    if (e->isAccepted()) closeWindow();
}

void ListedWindow::closeWindow()
{
    if (!m_open) return;
    m_open = false;
    removeEntry();
    onClose();
}

void ListedWindow::removeEntry()
{
    if (!m_windowMenuItem) return;
    if (MainMenu* menu = MainMenu::installed())
        if (QMenu* windowMenu = menu->menu(QStringLiteral("WindowMenu")))
            windowMenu->removeAction(m_windowMenuItem);
    m_windowMenuItem->deleteLater();
    m_windowMenuItem = nullptr;
}

void ListedWindow::resizeEvent(QResizeEvent* e)
{
    QMainWindow::resizeEvent(e);
    // Tested in this order; a later test is not made when an earlier one fails.
    if (m_placed && !onDontRememberSize() && !desktop::isFullScreen(this)) {
        if (auto* prefs = app::kavelinApp().preferences()) {
            prefs->windowMenuWindowWidth = width();
            prefs->windowMenuWindowHeight = height();
        }
    }
}

void ListedWindow::updateMenuItems()
{
    if (MainMenu* menu = MainMenu::installed()) {
        if (QAction* fullScreen = menu->item(QStringLiteral("WindowEnterFullscreen"))) {
            if (hasFullScreenButton()) fullScreen->setEnabled(true);
            fullScreen->setText(desktop::literalText(core::multilingual::getString(desktop::isFullScreen(this)
                    ? QStringLiteral("MenuWindowEnterFullScreenExit")
                    : QStringLiteral("MenuWindowEnterFullScreen"))));
        }
    }
    onEnableMenuItems();
}

void ListedWindow::bringToFront()
{
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

bool ListedWindow::windowEnterFullscreenAction()
{
    desktop::toggleFullScreen(this);
    return true;
}

} // namespace ui
