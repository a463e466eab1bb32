#pragma once
// The program's one menu bar: File, Edit, Window and Help. Every element carries its name as objectName,
// so commands and texts find it by name.
#include <QAction>
#include <QHash>
#include <QMenuBar>
#include <functional>

class QMenu;

namespace ui {

class MainMenu : public QMenuBar {
    Q_OBJECT
public:
    explicit MainMenu(QWidget* parent = nullptr);

    // The program's menu bar, once the user interface is installed; null before.
    static MainMenu* installed();

    QAction* item(const QString& name) const;
    QMenu* menu(const QString& name) const;

    // The menu update, run whenever a menu is about to open or a shortcut may fire: items that enable
    // themselves are enabled, the others disabled; then the front window enables its own, then the
    // application; every window entry renews its title and check mark.
    void updateMenu();

    // Routes a command by name: the registered handler of the front window first, then the
    // application's. A handler returns true when it took the command.
    using Handler = std::function<bool()>;
    void addHandler(const QString& name, Handler handler); // application level
    void addWindowHandler(QWidget* window, const QString& name, Handler handler);
    // Close Window closes this window.
    void addCloseWindowHandler(QWidget* window);
    // Asked first when the control has the keyboard focus in the front window.
    void addControlHandler(QWidget* control, const QString& name, Handler handler);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void buildFileMenu();
    void buildEditMenu();
    void buildWindowMenu();
    void buildHelpMenu();
    QMenu* addNamedMenu(const QString& name, const QString& provisional);
    QAction* addItem(QMenu* menu, const QString& name, const QString& text, const QKeySequence& shortcut,
        bool autoEnable, QAction::MenuRole role = QAction::NoRole);
    void addSeparator(QMenu* menu, const QString& name);
    void route(const QString& name);
    void forget(QWidget* owner);
    void addOwnedHandler(QHash<QWidget*, QHash<QString, Handler>>& table, QWidget* owner, const QString& name,
        Handler handler);

    QHash<QString, Handler> m_appHandlers;
    QHash<QWidget*, QHash<QString, Handler>> m_windowHandlers;
    QHash<QWidget*, QHash<QString, Handler>> m_controlHandlers;
    bool m_updating = false;
};

} // namespace ui
