#include "ui/MainMenu.h"
#include "app/App.h"
#include "desktop/Windows.h"
#include "ui/ListedWindow.h"
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <functional>
#include <type_traits>

namespace ui {

MainMenu::MainMenu(QWidget* parent)
    : QMenuBar(parent)
{
    setObjectName(QStringLiteral("MainMenu"));
    // Menus of their own on every desktop: a global menu would hide the Window menu's entries.
    setNativeMenuBar(false);
    buildFileMenu();
    buildEditMenu();
    buildWindowMenu();
    buildHelpMenu();

    // The menus follow the window in front: decided whenever a menu opens and before a shortcut is
    // matched (Qt offers every key press as a possible shortcut override first).
    for (QMenu* m : findChildren<QMenu*>())
        connect(m, &QMenu::aboutToShow, this, &MainMenu::updateMenu);
    qApp->installEventFilter(this);
    // They also follow a change of the window in front without a menu being opened.
    const QMetaObject::Connection focus
        = connect(qApp, &QApplication::focusChanged, this, &MainMenu::updateMenu);
    // Only while the program runs: QApplication's destructor still moves the focus as it takes the
    // windows down, when the application object an update asks is already gone.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this, focus] {
        disconnect(focus);
        qApp->removeEventFilter(this);
    });
}

namespace {

// The window the menus serve: the active one, or the front one while the program is not active.
QWidget* frontWindow()
{
    QWidget* front = QApplication::activeWindow();
    return front ? front : desktop::windowsFrontToBack().value(0);
}

} // namespace

bool MainMenu::eventFilter(QObject*, QEvent* e)
{
    if (e->type() == QEvent::ShortcutOverride) updateMenu();
    return false;
}

void MainMenu::updateMenu()
{
    if (m_updating) return;
    m_updating = true;
    for (QAction* a : findChildren<QAction*>()) {
        const QVariant autoEnable = a->property("AutoEnable");
        if (autoEnable.isValid()) a->setEnabled(autoEnable.toBool());
    }
    if (auto* w = qobject_cast<ListedWindow*>(frontWindow())) w->updateMenuItems();
    app::kavelinApp().onEnableMenuItems();
    if (QMenu* windowMenu = menu(QStringLiteral("WindowMenu")))
        for (QAction* a : windowMenu->actions())
            if (auto* entry = qobject_cast<ListedWindowAction*>(a)) entry->enableMenu();
    m_updating = false;
}

QMenu* MainMenu::addNamedMenu(const QString& name, const QString& provisional)
{
    QMenu* m = addMenu(provisional);
    m->setObjectName(name);
    m->menuAction()->setObjectName(name + QStringLiteral("Action"));
    return m;
}

QAction* MainMenu::addItem(QMenu* menu, const QString& name, const QString& text,
    const QKeySequence& shortcut, bool autoEnable, QAction::MenuRole role)
{
    QAction* a = menu->addAction(text);
    a->setObjectName(name);
    a->setShortcut(shortcut);
    // The menu bar lives in the main window; its shortcuts work in every window of the program (a modal
    // dialog still blocks them).
    a->setShortcutContext(Qt::ApplicationShortcut);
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

void MainMenu::buildFileMenu()
{
    QMenu* m = addNamedMenu(QStringLiteral("FileMenu"), QStringLiteral("File"));
    addItem(m, QStringLiteral("FileCloseWindow"), QStringLiteral("Close Window"),
        QKeySequence(QStringLiteral("Ctrl+W")), true);
    addSeparator(m, QStringLiteral("FileSeparator1"));
    addItem(m, QStringLiteral("FileGlueFiles"), QStringLiteral("Glue Files…"),
        QKeySequence(QStringLiteral("Ctrl+O")), true);
    addSeparator(m, QStringLiteral("FileSeparator2"));
    addItem(m, QStringLiteral("FileCutFiles"), QStringLiteral("Cut Files…"),
        QKeySequence(QStringLiteral("Ctrl+Shift+O")), true);
    addItem(m, QStringLiteral("FileCutFolder"), QStringLiteral("Cut Folder…"), {}, false);
    addSeparator(m, QStringLiteral("FileSeparator3"));
    addItem(m, QStringLiteral("FileCompressFiles"), QStringLiteral("Compress Files…"), {}, false);
    addItem(m, QStringLiteral("FileCompressFolder"), QStringLiteral("Compress Folder…"), {}, false);
    addSeparator(m, QStringLiteral("FileSeparator4"));
    addItem(m, QStringLiteral("FileQuit"), QStringLiteral("Quit"), QKeySequence(QStringLiteral("Ctrl+Q")),
        true, QAction::QuitRole);
}

void MainMenu::buildEditMenu()
{
    QMenu* m = addNamedMenu(QStringLiteral("EditMenu"), QStringLiteral("Edit"));
    addItem(
        m, QStringLiteral("EditCut"), QStringLiteral("Cut"), QKeySequence(QStringLiteral("Ctrl+X")), true);
    addItem(
        m, QStringLiteral("EditCopy"), QStringLiteral("Copy"), QKeySequence(QStringLiteral("Ctrl+C")), true);
    addItem(m, QStringLiteral("EditPaste"), QStringLiteral("Paste"), QKeySequence(QStringLiteral("Ctrl+V")),
        true);
    addItem(m, QStringLiteral("EditClear"), QStringLiteral("Delete"), {}, true);
    addSeparator(m, QStringLiteral("EditSeparator1"));
    addItem(m, QStringLiteral("EditSelectAll"), QStringLiteral("Select All"),
        QKeySequence(QStringLiteral("Ctrl+A")), true);
    addSeparator(m, QStringLiteral("EditSeparator2"));
    addItem(m, QStringLiteral("EditPreferences"), QStringLiteral("Preferences…"), {}, true,
        QAction::PreferencesRole);
}

void MainMenu::buildWindowMenu()
{
    QMenu* m = addNamedMenu(QStringLiteral("WindowMenu"), QStringLiteral("Window"));
    addItem(m, QStringLiteral("WindowMinimize"), QStringLiteral("Minimize"),
        QKeySequence(QStringLiteral("Ctrl+M")), false);
    addItem(m, QStringLiteral("WindowZoom"), QStringLiteral("Zoom"), {}, false);
    // F11, the full-screen key of the Linux desktops' own programs. Qt's standard key is no help here: it
    // is none on plain X11, and Ctrl+F11 under GNOME's scheme, which Xfce takes for a workspace.
    addItem(m, QStringLiteral("WindowEnterFullscreen"), QStringLiteral("Enter Full Screen"),
        QKeySequence(Qt::Key_F11), false);
    // No key: Ctrl+Alt+T opens a terminal on GNOME, KDE and Xfce, the Ctrl+Alt keys belong to the
    // desktops in general, and no desktop has a convention for showing a toolbar.
    addItem(m, QStringLiteral("WindowHideToolbar"), QStringLiteral("Hide Toolbar"), {}, true);
    addSeparator(m, QStringLiteral("WindowSeparator1"));
    addItem(m, QStringLiteral("WindowBringAllToFront"), QStringLiteral("Bring All to Front"), {}, true);
    addSeparator(m, QStringLiteral("WindowSeparator2"));
}

void MainMenu::buildHelpMenu()
{
    QMenu* m = addNamedMenu(QStringLiteral("Help"), QStringLiteral("Help"));
    addItem(m, QStringLiteral("HelpHelp"), QStringLiteral("Help"), QKeySequence(QKeySequence::HelpContents),
        true);
    addSeparator(m, QStringLiteral("HelpSeparator1"));
    addItem(m, QStringLiteral("HelpTarnwickSupport"), QStringLiteral("Tarnwick Support"), {}, true);
    addItem(m, QStringLiteral("TarnwickNews"), QStringLiteral("Tarnwick News"), {}, true);
    addItem(m, QStringLiteral("HelpReleaseNotes"), QStringLiteral("ReleaseNotes"), {}, true);
    addSeparator(m, QStringLiteral("HelpSeparator2"));
    addItem(m, QStringLiteral("HelpSearchForUpdates"), QStringLiteral("Search for Updates…"), {}, true);
    addSeparator(m, QStringLiteral("HelpSeparator3"));
    addItem(m, QStringLiteral("HelpAbout"), QStringLiteral("About"), {}, true, QAction::AboutRole);
}

QAction* MainMenu::item(const QString& name) const
{
    return findChild<QAction*>(name);
}

MainMenu* MainMenu::installed()
{
    return qobject_cast<MainMenu*>(app::kavelinApp().menuBar());
}

QMenu* MainMenu::menu(const QString& name) const
{
    return findChild<QMenu*>(name);
}

void MainMenu::addHandler(const QString& name, Handler handler)
{
    m_appHandlers.insert(name, std::move(handler));
}

void MainMenu::forget(QWidget* owner)
{
    m_windowHandlers.remove(owner);
    m_controlHandlers.remove(owner);
}

void MainMenu::addOwnedHandler(
    QHash<QWidget*, QHash<QString, Handler>>& table, QWidget* owner, const QString& name, Handler handler)
{
    // The handlers go with their owner.
    if (!m_windowHandlers.contains(owner) && !m_controlHandlers.contains(owner))
        connect(owner, &QObject::destroyed, this, [this, owner] { forget(owner); });
    table[owner].insert(name, std::move(handler));
}

void MainMenu::addWindowHandler(QWidget* window, const QString& name, Handler handler)
{
    addOwnedHandler(m_windowHandlers, window, name, std::move(handler));
}

void MainMenu::addCloseWindowHandler(QWidget* window)
{
    addWindowHandler(window, QStringLiteral("FileCloseWindow"), [window] {
        window->close();
        return true;
    });
}

void MainMenu::addControlHandler(QWidget* control, const QString& name, Handler handler)
{
    addOwnedHandler(m_controlHandlers, control, name, std::move(handler));
}

namespace {

// The edit commands in a text field of the toolkit that has the focus.
bool editTextField(QWidget* focus, const QString& name)
{
    auto edit = [&](auto* t) {
        if (name == QLatin1String("EditCut"))
            t->cut();
        else if (name == QLatin1String("EditCopy"))
            t->copy();
        else if (name == QLatin1String("EditPaste"))
            t->paste();
        else if (name == QLatin1String("EditClear")) {
            if constexpr (std::is_same_v<decltype(t), QLineEdit*>)
                t->del();
            else
                t->textCursor().removeSelectedText();
        } else if (name == QLatin1String("EditSelectAll"))
            t->selectAll();
        else
            return false;
        return true;
    };
    if (auto* t = qobject_cast<QLineEdit*>(focus)) return edit(t);
    if (auto* t = qobject_cast<QTextEdit*>(focus)) return edit(t);
    if (auto* t = qobject_cast<QPlainTextEdit*>(focus)) return edit(t);
    return false;
}

} // namespace

void MainMenu::route(const QString& name)
{
    // A shortcut may come before the update has disabled its item.
    if (QAction* a = item(name); a && !a->isEnabled()) return;
    QWidget* front = frontWindow();
    if (!front) return;
    // The focused control of the front window, then the window itself, then the application.
    if (QWidget* focus = QApplication::focusWidget(); focus && focus->window() == front) {
        for (QWidget* c = focus; c && c != front; c = c->parentWidget()) {
            auto it = m_controlHandlers.find(c);
            if (it == m_controlHandlers.end()) continue;
            auto h = it->find(name);
            if (h != it->end() && (*h)()) return;
        }
        if (editTextField(focus, name)) return;
    }
    auto it = m_windowHandlers.find(front);
    if (it != m_windowHandlers.end()) {
        auto h = it->find(name);
        if (h != it->end() && (*h)()) return;
    }
    auto h = m_appHandlers.find(name);
    if (h != m_appHandlers.end()) (*h)();
}

} // namespace ui
