#pragma once
// The main window: its title is the program's name and closing it quits the program.
#include <QMainWindow>
#include <memory>

class MainMenu;
class QLabel;
class claFilePerform;
class claProgressBarControl;

class winMain : public QMainWindow {
    Q_OBJECT
public:
    winMain();
    ~winMain() override;

    void Show();
    void Refresh();
    bool Event_CancelClose(); // true keeps the window open

    // The operations list.
    claFilePerform& canPerform() { return *m_canPerform; }
    // A new progress bar for a row of the list: above the visible area until the list moves it into its
    // row, anchored to the window's left and right edges. Every call makes another bar.
    std::unique_ptr<claProgressBarControl> GetNewBar();

protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void Event_Open();
    void AddMenuHandlers();
    bool m_opened = false;
    claFilePerform* m_canPerform = nullptr;
    QLabel* m_staStatus = nullptr;
};

// The global accessor: the open main window, made on first use.
winMain& MainWindow();
bool MainWindowExists();
