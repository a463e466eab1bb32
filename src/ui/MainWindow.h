#pragma once
// The main window: the operations list with a row per running task, the footer with the operations
// count, the toolbar and the menu bar. It takes dropped files, starts the File menu's operations through
// its file choosers, and asks before quitting while tasks run. Closing it quits the program.
#include "platform/Item.h"
#include "ui/ListedWindow.h"
#include <memory>

class QLabel;
class QPropertyAnimation;
namespace engine {
class ProgressBarControl;
}

namespace ui {

class OperationsListWidget;
class ToolBar;

class MainWindow : public ListedWindow {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    void showWindow();
    // Whether the toolbar is shown, or being shown (it slides in and out).
    bool toolbarVisible() const;
    // Repaints the whole window (the footer follows the appearance) after rebuilding the toolbar.
    void refresh();
    // The quit question while tasks run; true keeps the window open (and the program running).
    bool onCancelClose();

    OperationsListWidget& operationsWidget() { return *m_operationsWidget; }
    QLabel& statusLine() { return *m_statusLine; }
    ToolBar& toolBar() { return *m_toolBar; }

    // A new progress bar for a row of the list: above the visible area until the list moves it into its
    // row, following the window's width. Every call makes another bar.
    std::unique_ptr<engine::ProgressBarControl> getNewBar();

    // The File menu's operations: a file chooser over the window, then the request.
    void cutFiles();
    void glueFiles();
    void compressFiles();
    void cutFolder();
    void compressFolder();

    // Dropped files in drop order: one glue request each when every one is a part file or a zip
    // archive, else one cut request for all of them.
    void onFilesDropped(const platform::ItemList& items);

protected:
    void onOpen() override;
    void onClose() override;
    void onEnableMenuItems() override;
    void closeEvent(QCloseEvent* e) override;
    QMenu* createPopupMenu() override;

private:
    void addMenuHandlers();
    void toggleToolbar();
    void applyStatusColour();
    OperationsListWidget* m_operationsWidget = nullptr;
    QLabel* m_statusLine = nullptr;
    ToolBar* m_toolBar = nullptr;
    bool m_toolbarShown = true;
    QPropertyAnimation* m_toolbarSlide = nullptr;
};

// The global accessor: the open main window, made on first use.
MainWindow& mainWindow();
bool mainWindowExists();

} // namespace ui
