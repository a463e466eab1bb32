#pragma once
// The main window: the operations list with a row per running task, the footer with the operations
// count, the toolbar and the menu bar. It takes dropped files, starts the File menu's operations through
// its file choosers, and asks before quitting while tasks run. Closing it quits the program.
#include "platform/Item.h"
#include "ui/claWindowMenuWindow.h"
#include <memory>

class QLabel;
class QPropertyAnimation;
class claFilePerform;
class claProgressBarControl;
class claToolbar;

class winMain : public claWindowMenuWindow {
    Q_OBJECT
public:
    winMain();
    ~winMain() override;

    void Show();
    // Whether the toolbar is shown, or being shown (it slides in and out).
    bool ToolbarVisible() const;
    // Repaints the whole window (the footer follows the appearance) after rebuilding the toolbar.
    void Refresh();
    // The quit question while tasks run; true keeps the window open (and the program running).
    bool Event_CancelClose();

    claFilePerform& canPerform() { return *m_canPerform; }
    QLabel& staStatus() { return *m_staStatus; }
    claToolbar& tolMain() { return *m_tolMain; }

    // A new progress bar for a row of the list: above the visible area until the list moves it into its
    // row, following the window's width. Every call makes another bar.
    std::unique_ptr<claProgressBarControl> GetNewBar();

    // The File menu's operations: a file chooser over the window, then the request.
    void CutFiles();
    void GlueFiles();
    void CompressFiles();
    void CutFolder();
    void CompressFolder();

    // Dropped files in drop order: one glue request each when every one is a part file or a zip
    // archive, else one cut request for all of them.
    void canPerform_DropObject(const platform::ItemList& items);

protected:
    void Event_Open() override;
    void Event_Close() override;
    void Event_EnableMenuItems() override;
    void closeEvent(QCloseEvent* e) override;
    QMenu* createPopupMenu() override;

private:
    void AddMenuHandlers();
    void ToggleToolbar();
    void ApplyStatusColour();
    claFilePerform* m_canPerform = nullptr;
    QLabel* m_staStatus = nullptr;
    claToolbar* m_tolMain = nullptr;
    bool m_toolbarShown = true;
    QPropertyAnimation* m_toolbarSlide = nullptr;
};

// The global accessor: the open main window, made on first use.
winMain& MainWindow();
bool MainWindowExists();
