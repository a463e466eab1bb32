#pragma once
// The base of the program's ordinary windows (main, preferences, news): an entry in the Window menu,
// a remembered size, placement in the middle of the main screen below a top margin, and the Window
// menu's full-screen command.
#include <QAction>
#include <QMainWindow>
#include <QPointer>

namespace ui {

class ListedWindow;

// A window's entry in the Window menu: its title, a check mark while it is the front window, and a
// click brings it to the front.
class ListedWindowAction : public QAction {
    Q_OBJECT
public:
    explicit ListedWindowAction(ListedWindow* window);
    void enableMenu();
    bool action();
    // The entry's window; none once that window is being destroyed.
    ListedWindow* menuWindow() const;

private:
    // Held as a plain widget: while a window is destroyed its widget part outlives its window part, and
    // the menus may update in between (the focus leaves it).
    QPointer<QWidget> m_window;
};

class ListedWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit ListedWindow(QWidget* parent = nullptr);
    ~ListedWindow() override;

    // The entry in the Window menu while the window is open.
    ListedWindowAction* windowMenuItem() const { return m_windowMenuItem; }
    // True once opening has restored and placed the window; from then on resizes are remembered.
    bool isPlaced() const { return m_placed; }

    // The menu update with this window in front: the full-screen item, then the window's own items.
    void updateMenuItems();
    // The Window menu's full-screen command.
    bool windowEnterFullscreenAction();
    // Shown, no longer minimised, in front and active.
    void bringToFront();

protected:
    // Events for the windows built on this base, raised after the base's own work.
    virtual void onOpen() { }
    virtual void onClose() { }
    virtual bool onDontRememberSize() { return false; }
    virtual void onEnableMenuItems() { }
    // Whether the title bar offers full screen; only such a window enables the full-screen command.
    virtual bool hasFullScreenButton() const { return false; }

    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void open();
    void closeWindow();
    void removeEntry();
    QPointer<ListedWindowAction> m_windowMenuItem;
    bool m_placed = false;
    bool m_open = false;
};

} // namespace ui
