#pragma once
// The main window: its title is the program's name and closing it quits the program.
#include <QMainWindow>

class MainMenu;

class winMain : public QMainWindow {
    Q_OBJECT
public:
    winMain();
    ~winMain() override;

    void Show();
    void Refresh();
    bool Event_CancelClose(); // true keeps the window open

protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void Event_Open();
    void AddMenuHandlers();
    bool m_opened = false;
};

// The global accessor: the open main window, made on first use.
winMain& MainWindow();
bool MainWindowExists();
