// The menu bar's texts, from the language loaded last.
#include "app/App.h"
#include "core/Multilingual.h"
#include "core/Runtime.h"
#include "desktop/AccessKeys.h"
#include "desktop/Dialogs.h"
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSet>

namespace app {

// Gives each menu-bar action whose objectName matches a table item the translated text of its key
// as its text, and each matching menu the same as its title; without a menu bar it does nothing.
void localizeMenu()
{
    QMenuBar* bar = kavelinApp().menuBar();
    if (!bar) return;

    struct Entry {
        const char* item;
        const char* key;
        bool appName;
    };
    // appName true passes the application's name to the string as its argument, false passes an
    // empty QString; an item that no action or menu carries is skipped.
    static const Entry table[] = {
        { "HelpAbout", "MenuAppAbout", true },
        { "FileMenu", "MenuFile", false },
        { "FileCloseWindow", "MenuFileCloseWindow", false },
        { "FileGlueFiles", "MenuFileGlueFiles", false },
        { "FileCutFiles", "MenuFileCutFiles", false },
        { "FileCutFolder", "MenuFileCutFolder", false },
        { "FileCompressFiles", "MenuFileCompressFiles", false },
        { "FileCompressFolder", "MenuFileCompressFolder", false },
        { "FileQuit", "MenuFileQuit", false },
        { "EditMenu", "MenuEdit", false },
        { "EditCut", "MenuEditCut", false },
        { "EditCopy", "MenuEditCopy", false },
        { "EditPaste", "MenuEditPaste", false },
        { "EditClear", "MenuEditDelete", false },
        { "EditSelectAll", "MenuEditSelectAll", false },
        { "EditPreferences", "MenuAppPreferences", false },
        { "WindowMenu", "MenuWindow", false },
        { "WindowMinimize", "MenuWindowMinimize", false },
        { "WindowZoom", "MenuWindowZoom", false },
        { "WindowEnterFullscreen", "MenuWindowEnterFullScreen", false },
        { "WindowHideToolbar", "MenuWindowHideToolbar", false },
        { "WindowBringAllToFront", "MenuWindowBringAllToFront", false },
        { "Help", "MenuHelp", false },
        { "HelpHelp", "MenuHelpAppHelp", true },
        { "HelpSearchForUpdates", "MenuHelpSearchForUpdates", false },
    };

    // Menus added with addMenu(QMenu*) need not be children of the bar, and a menu may be named on
    // itself or on its menuAction(): gather every action and menu reachable either way.
    QList<QAction*> actions = bar->findChildren<QAction*>();
    QList<QMenu*> menus = bar->findChildren<QMenu*>();
    // The walk starts at the bar's top-level actions and follows each submenu's actions, so it
    // also reaches menus that are not children of the bar.
    QList<QAction*> pending = bar->actions();
    // seen queues each action once, so an action shared by two menus or a menu reachable from
    // itself cannot loop the walk.
    QSet<QObject*> seen;
    while (!pending.isEmpty()) {
        QAction* a = pending.takeLast();
        if (!a || seen.contains(a)) continue;
        seen.insert(a);
        actions.append(a);
        if (QMenu* m = a->menu()) {
            menus.append(m);
            pending.append(m->actions());
        }
    }

    // Fetched once: every entry with appName true uses the same value.
    const QString appName = core::appName();
    for (const Entry& e : table) {
        const QString name = QLatin1String(e.item);
        const QString text = desktop::literalText(
            core::multilingual::getString(QLatin1String(e.key), e.appName ? appName : QString()));
        // The walk can add an action or menu that findChildren already listed; done keeps it from
        // being set twice per entry.
        QSet<QObject*> done;
        for (QAction* a : std::as_const(actions))
            if (a->objectName() == name && !done.contains(a)) {
                done.insert(a);
                a->setText(text);
            }
        // A menu is matched on its own objectName here, while its menuAction was matched by name
        // in the loop above.
        for (QMenu* m : std::as_const(menus))
            if (m->objectName() == name && !done.contains(m)) {
                done.insert(m);
                m->setTitle(text);
            }
    }
    // Access keys are given out once the texts are in: a language's own letters decide them.
    desktop::manageAccessKeys(bar);
}

} // namespace app
