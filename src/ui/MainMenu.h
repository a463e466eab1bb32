#pragma once
// The program's one menu bar: File, Edit, Window and Help. Every element carries its name as objectName,
// so commands and texts find it by name.
#include <QAction>
#include <QHash>
#include <QMenuBar>
#include <functional>

class QAction;
class QMenu;

class MainMenu : public QMenuBar {
    Q_OBJECT
public:
    explicit MainMenu(QWidget* parent = nullptr);

    QAction* item(const QString& name) const;
    QMenu* menu(const QString& name) const;

    // Routes a command by name: the registered handler of the front window first, then the
    // application's. A handler returns true when it took the command.
    using Handler = std::function<bool()>;
    void AddHandler(const QString& name, Handler handler);       // application level
    void AddWindowHandler(QWidget* window, const QString& name, Handler handler);

private:
    void Untitled0();
    void Untitled1();
    void Untitled2();
    void Untitled3();
    QMenu* addNamedMenu(const QString& name, const QString& provisional);
    QAction* addItem(QMenu* menu, const QString& name, const QString& text, const QKeySequence& shortcut,
        bool autoEnable, QAction::MenuRole role = QAction::NoRole);
    void addSeparator(QMenu* menu, const QString& name);
    void route(const QString& name);

    QHash<QString, Handler> m_appHandlers;
    QHash<QWidget*, QHash<QString, Handler>> m_windowHandlers;
};
