#include "MainMenu.h"
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <functional>

MainMenu::MainMenu(QWidget* parent) : QMenuBar(parent)
{
    setObjectName(QStringLiteral("MainMenu"));
    // Menus of their own on every desktop: a global menu would hide the Window menu's entries.
    setNativeMenuBar(false);
    Untitled0();
    Untitled1();
    Untitled2();
    Untitled3();
}

QMenu* MainMenu::addNamedMenu(const QString& name, const QString& provisional)
{
    QMenu* m = addMenu(provisional);
    m->setObjectName(name);
    m->menuAction()->setObjectName(name + QStringLiteral("Action"));
    return m;
}

QAction* MainMenu::addItem(QMenu* menu, const QString& name, const QString& text, const QKeySequence& shortcut,
    bool autoEnable, QAction::MenuRole role)
{
    QAction* a = menu->addAction(text);
    a->setObjectName(name);
    a->setShortcut(shortcut);
    a->setMenuRole(role);
    a->setProperty("AutoEnable", autoEnable);
    if (!autoEnable) a->setEnabled(false);
    connect(a, &QAction::triggered, this, [this, name] { route(name); });
    return a;
}

void MainMenu::addSeparator(QMenu* menu, const QString& name)
{
    QAction* s = menu->addSeparator();
    s->setObjectName(name);
}

void MainMenu::Untitled0()
{
    QMenu* m = addNamedMenu(QStringLiteral("FileMenu"), QStringLiteral("File"));
    addItem(m, QStringLiteral("FileCloseWindow"), QStringLiteral("Close Window"), QKeySequence(QStringLiteral("Ctrl+W")), true);
    addSeparator(m, QStringLiteral("FileSeparator1"));
    addItem(m, QStringLiteral("FileGlueFiles"), QStringLiteral("Glue Files…"), QKeySequence(QStringLiteral("Ctrl+O")), true);
    addSeparator(m, QStringLiteral("FileSeparator2"));
    addItem(m, QStringLiteral("FileCutFiles"), QStringLiteral("Cut Files…"), QKeySequence(QStringLiteral("Ctrl+Shift+O")), true);
    addItem(m, QStringLiteral("FileCutFolder"), QStringLiteral("Cut Folder…"), {}, false);
    addSeparator(m, QStringLiteral("FileSeparator3"));
    addItem(m, QStringLiteral("FileCompressFiles"), QStringLiteral("Compress Files…"), {}, false);
    addItem(m, QStringLiteral("FileCompressFolder"), QStringLiteral("Compress Folder…"), {}, false);
    addSeparator(m, QStringLiteral("FileSeparator4"));
    addItem(m, QStringLiteral("FileQuit"), QStringLiteral("Quit"), QKeySequence(QStringLiteral("Ctrl+Q")), true, QAction::QuitRole);
}

void MainMenu::Untitled1()
{
    QMenu* m = addNamedMenu(QStringLiteral("EditMenu"), QStringLiteral("Edit"));
    addItem(m, QStringLiteral("EditCut"), QStringLiteral("Cut"), QKeySequence(QStringLiteral("Ctrl+X")), true);
    addItem(m, QStringLiteral("EditCopy"), QStringLiteral("Copy"), QKeySequence(QStringLiteral("Ctrl+C")), true);
    addItem(m, QStringLiteral("EditPaste"), QStringLiteral("Paste"), QKeySequence(QStringLiteral("Ctrl+V")), true);
    addItem(m, QStringLiteral("EditClear"), QStringLiteral("Delete"), {}, true);
    addSeparator(m, QStringLiteral("EditSeparator1"));
    addItem(m, QStringLiteral("EditSelectAll"), QStringLiteral("Select All"), QKeySequence(QStringLiteral("Ctrl+A")), true);
    addSeparator(m, QStringLiteral("EditSeparator2"));
    addItem(m, QStringLiteral("EditPreferences"), QStringLiteral("Preferences…"), {}, true, QAction::PreferencesRole);
}

void MainMenu::Untitled2()
{
    QMenu* m = addNamedMenu(QStringLiteral("WindowMenu"), QStringLiteral("Window"));
    addItem(m, QStringLiteral("WindowMinimize"), QStringLiteral("Minimize"), QKeySequence(QStringLiteral("Ctrl+M")), false);
    addItem(m, QStringLiteral("WindowZoom"), QStringLiteral("Zoom"), {}, false);
    addItem(m, QStringLiteral("WindowEnterFullscreen"), QStringLiteral("Enter Full Screen"), QKeySequence(QStringLiteral("Ctrl+Meta+F")), false);
    addItem(m, QStringLiteral("WindowHideToolbar"), QStringLiteral("Hide Toolbar"), QKeySequence(QStringLiteral("Ctrl+Alt+T")), true);
    addSeparator(m, QStringLiteral("WindowSeparator1"));
    addItem(m, QStringLiteral("WindowBringAllToFront"), QStringLiteral("Bring All to Front"), {}, true);
    addSeparator(m, QStringLiteral("WindowSeparator2"));
}

void MainMenu::Untitled3()
{
    QMenu* m = addNamedMenu(QStringLiteral("Help"), QStringLiteral("Help"));
    addItem(m, QStringLiteral("HelpHelp"), QStringLiteral("Help"), QKeySequence(QStringLiteral("Ctrl+?")), true);
    addSeparator(m, QStringLiteral("HelpSeparator1"));
    addItem(m, QStringLiteral("HelpTarnwickSupport"), QStringLiteral("Tarnwick Support"), {}, true);
    addItem(m, QStringLiteral("TarnwickNews"), QStringLiteral("Tarnwick News"), {}, true);
    addItem(m, QStringLiteral("HelpReleaseNotes"), QStringLiteral("ReleaseNotes"), {}, true);
    addSeparator(m, QStringLiteral("HelpSeparator2"));
    addItem(m, QStringLiteral("HelpSearchForUpdates"), QStringLiteral("Search for Updates…"), {}, true);
    addSeparator(m, QStringLiteral("HelpSeparator3"));
    addItem(m, QStringLiteral("HelpAbout"), QStringLiteral("About"), {}, true, QAction::AboutRole);
    addSeparator(m, QStringLiteral("AppleMenuSeparator"));
}

QAction* MainMenu::item(const QString& name) const { return findChild<QAction*>(name); }

QMenu* MainMenu::menu(const QString& name) const { return findChild<QMenu*>(name); }

void MainMenu::AddHandler(const QString& name, Handler handler) { m_appHandlers.insert(name, std::move(handler)); }

void MainMenu::AddWindowHandler(QWidget* window, const QString& name, Handler handler)
{
    if (!m_windowHandlers.contains(window))
        connect(window, &QObject::destroyed, this, [this, window] { m_windowHandlers.remove(window); });
    m_windowHandlers[window].insert(name, std::move(handler));
}

void MainMenu::route(const QString& name)
{
    QWidget* front = QApplication::activeWindow();
    if (!front) front = window();
    for (QWidget* w = front; w; w = w->parentWidget()) {
        auto it = m_windowHandlers.find(w->window());
        if (it != m_windowHandlers.end()) {
            auto h = it->find(name);
            if (h != it->end() && (*h)()) return;
            break;
        }
    }
    auto h = m_appHandlers.find(name);
    if (h != m_appHandlers.end()) (*h)();
}
