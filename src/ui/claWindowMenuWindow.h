#pragma once
// The base of the program's ordinary windows (main, preferences, news): an entry in the Window menu,
// a remembered size, placement in the middle of the main screen below a top margin, and the Window
// menu's full-screen command.
#include <QAction>
#include <QMainWindow>
#include <QPointer>

class claWindowMenuWindow;

// A window's entry in the Window menu: its title, a check mark while it is the front window, and a
// click brings it to the front.
class claWindowMenuItem : public QAction {
    Q_OBJECT
public:
    explicit claWindowMenuItem(claWindowMenuWindow* window);
    void EnableMenu();
    bool Action();
    // The entry's window; none once that window is being destroyed.
    claWindowMenuWindow* menuWindow() const;

private:
    // Held as a plain widget: while a window is destroyed its widget part outlives its window part, and
    // the menus may update in between (the focus leaves it).
    QPointer<QWidget> m_window;
};

class claWindowMenuWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit claWindowMenuWindow(QWidget* parent = nullptr);
    ~claWindowMenuWindow() override;

    // The entry in the Window menu while the window is open.
    claWindowMenuItem* windowMenuItem() const { return m_windowMenuItem; }
    // True once opening has restored and placed the window; from then on resizes are remembered.
    bool IsPlaced() const { return m_placed; }

    // The menu update with this window in front: the full-screen item, then the window's own items.
    void UpdateMenuItems();
    // The Window menu's full-screen command.
    bool WindowEnterFullscreenAction();
    // Shown, no longer minimised, in front and active.
    void BringToFront();

protected:
    // Events for the windows built on this base, raised after the base's own work.
    virtual void Event_Open() { }
    virtual void Event_Close() { }
    virtual bool Event_DontRememberSize() { return false; }
    virtual void Event_EnableMenuItems() { }
    // Whether the title bar offers full screen; only such a window enables the full-screen command.
    virtual bool FullScreenButton() const { return false; }

    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void Open();
    void Close();
    void RemoveEntry();
    QPointer<claWindowMenuItem> m_windowMenuItem;
    bool m_placed = false;
    bool m_open = false;
};
