#pragma once
// What the widget tests of the windows share: the program's menu bar, the appearance, the Window menu's
// entries and bringing a window to the front.
#include "LanguageGuard.h"
#include "app/App.h"
#include "core/Runtime.h"
#include "ui/AppSetup.h"
#include "ui/MainMenu.h"
#include "ui/MainWindow.h"
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPalette>
#include <QTest>
#include <QWidget>

namespace uitest {

inline ui::MainMenu* menuBar()
{
    return ui::MainMenu::installed();
}

// The program's menu bar, handlers and main window as at start-up, made once per run; a test calls it
// before anything that would make the main window. The window takes the menu bar, and with it every
// shortcut, when it is made, and its toolbar takes its texts and pictures then: the program's English
// and the app tree's, whatever the test that happens to come first has loaded.
inline void installUserInterface()
{
    if (!app::kavelinApp().menuBar()) ui::doInstallUserInterface();
    if (ui::mainWindowExists()) return;
    LanguageGuard language;
    useEnglishTexts();
    const platform::Item resources = core::resourcesFolder();
    core::setResourcesFolder(platform::Item(QStringLiteral(KAVELIN_TREE "/Resources")));
    ui::mainWindow();
    core::setResourcesFolder(resources);
}

// The appearance follows the application palette: dark when the window colour is the darker one.
inline void setAppearance(const QColor& window, const QColor& text, const QColor& mid = {})
{
    QPalette pal = QApplication::palette();
    pal.setColor(QPalette::Window, window);
    pal.setColor(QPalette::WindowText, text);
    if (mid.isValid()) pal.setColor(QPalette::Mid, mid);
    QApplication::setPalette(pal);
}
inline const QColor LightWindow(0xEF, 0xEF, 0xEF);
inline const QColor DarkWindow(0x20, 0x24, 0x28);

// Shows the window and waits until the desktop has made it the active one.
inline bool bringToFront(QWidget* w)
{
    w->show();
    w->activateWindow();
    return QTest::qWaitForWindowActive(w);
}

// The Window menu's entries: every item after its last separator.
inline QList<QAction*> windowEntries()
{
    const QList<QAction*> all = menuBar()->menu(QStringLiteral("WindowMenu"))->actions();
    qsizetype first = 0;
    for (qsizetype i = 0; i < all.size(); ++i)
        if (all.at(i)->isSeparator()) first = i + 1;
    return all.mid(first);
}

} // namespace uitest
