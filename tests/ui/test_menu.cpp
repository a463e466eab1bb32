// The menu bar: every element by name, the texts of the shipped English file, and the Window items that
// only the window in front enables.
#include "LanguageGuard.h"
#include "UiTestHelpers.h"
#include "app/App.h"
#include "core/Multilingual.h"
#include "core/Runtime.h"
#include "desktop/AccessKeys.h"
#include "ui/AppSetup.h"
#include "ui/ListedWindow.h"
#include "ui/MainMenu.h"
#include "ui/MainWindow.h"
#include <QAction>
#include <QFile>
#include <QKeySequence>
#include <QMap>
#include <QMenu>
#include <QPointer>
#include <gtest/gtest.h>

namespace {
ui::MainMenu* menuBar()
{
    uitest::installUserInterface();
    return ui::MainMenu::installed();
}

// A menu bar of the test's own in the application's place while it lives: loading a language keys the
// texts of the bar it localises from then on (the window entries too), and the other tests expect the
// installed bar as the user interface built it.
class LocalisedMenuBar {
public:
    LocalisedMenuBar() { app::kavelinApp().setMenuBar(&m_bar); }
    ~LocalisedMenuBar()
    {
        app::kavelinApp().setMenuBar(m_installed);
        core::setResourcesFolder(m_resources);
    }
    ui::MainMenu* bar() { return &m_bar; }

private:
    QPointer<QMenuBar> m_installed = app::kavelinApp().menuBar();
    ui::MainMenu m_bar;
    LanguageGuard m_language;
    platform::Item m_resources = core::resourcesFolder();
};
} // namespace

TEST(MenuBar, HoldsEveryElementByNameInItsMenu)
{
    ui::MainMenu* mb = menuBar();
    ASSERT_NE(mb, nullptr);
    const struct {
        const char* menu;
        QStringList items;
    } menus[] = {
        { "FileMenu",
            { "FileCloseWindow", "FileGlueFiles", "FileCutFiles", "FileCutFolder", "FileCompressFiles",
                "FileCompressFolder", "FileQuit" } },
        { "EditMenu",
            { "EditCut", "EditCopy", "EditPaste", "EditClear", "EditSelectAll", "EditPreferences" } },
        { "WindowMenu",
            { "WindowMinimize", "WindowZoom", "WindowEnterFullscreen", "WindowHideToolbar",
                "WindowBringAllToFront" } },
        { "Help",
            { "HelpHelp", "HelpTarnwickSupport", "TarnwickNews", "HelpReleaseNotes", "HelpSearchForUpdates",
                "HelpAbout" } },
    };
    QStringList order;
    for (const auto& m : menus) {
        QMenu* menu = mb->menu(QString::fromLatin1(m.menu));
        ASSERT_NE(menu, nullptr) << m.menu;
        order.append(menu->objectName());
        QStringList names;
        for (QAction* a : menu->actions())
            if (!a->isSeparator() && !qobject_cast<ui::ListedWindowAction*>(a)) names.append(a->objectName());
        EXPECT_EQ(names, m.items) << m.menu;
    }
    QStringList barOrder;
    for (QAction* a : mb->actions())
        barOrder.append(a->menu() ? a->menu()->objectName() : QString());
    EXPECT_EQ(barOrder, order);

    // Every item with a key, and each with that one key alone; every other item has none.
    const QMap<QString, QString> shortcuts = { { "FileCloseWindow", "Ctrl+W" }, { "FileGlueFiles", "Ctrl+O" },
        { "FileCutFiles", "Ctrl+Shift+O" }, { "FileQuit", "Ctrl+Q" }, { "EditCut", "Ctrl+X" },
        { "EditCopy", "Ctrl+C" }, { "EditPaste", "Ctrl+V" }, { "EditSelectAll", "Ctrl+A" },
        { "WindowMinimize", "Ctrl+M" }, { "WindowEnterFullscreen", "F11" }, { "HelpHelp", "F1" } };
    QMap<QString, QString> found;
    for (QAction* a : mb->findChildren<QAction*>()) {
        if (a->shortcuts().isEmpty()) continue;
        EXPECT_EQ(a->shortcuts().size(), 1) << a->objectName().toStdString();
        found.insert(a->objectName(), a->shortcut().toString(QKeySequence::PortableText));
    }
    const auto text = [](const QMap<QString, QString>& keys) {
        QStringList lines;
        for (auto it = keys.cbegin(); it != keys.cend(); ++it)
            lines << it.key() + QLatin1Char(' ') + it.value();
        return lines.join(QLatin1Char('\n')).toStdString();
    };
    EXPECT_EQ(text(found), text(shortcuts));
}

namespace {

// Keys the desktops keep for themselves by default, so a program never sees them (GNOME, KDE Plasma,
// Xfce), and keys whose meaning there is fixed. Every key with the Super (Meta) key is the desktops' too.
QStringList reservedDesktopKeys()
{
    QStringList keys = {
        "Ctrl+Alt+T", // a terminal: GNOME, KDE, Xfce
        "Ctrl+Alt+D", // show the desktop: Xfce, Ubuntu's GNOME
        "Ctrl+Alt+L", // lock the screen: KDE, Xfce, older GNOME
        "Ctrl+Alt+Del", // log out
        "Ctrl+Alt+Esc", // kill a window: KDE, Xfce
        "Ctrl+Alt+F", // the file manager: Xfce
        "Ctrl+Alt+Left",
        "Ctrl+Alt+Right",
        "Ctrl+Alt+Up",
        "Ctrl+Alt+Down", // workspaces
        "Ctrl+Alt+Tab", // switch system controls: GNOME
        "Ctrl+Esc", // the application menu or system monitor: KDE, Xfce
        "Alt+Tab",
        "Alt+Shift+Tab",
        "Alt+`",
        "Alt+Esc",
        "Alt+Space", // windows and the window menu
        "Print",
        "Alt+Print",
        "Shift+Print",
    };
    for (int f = 1; f <= 12; ++f) {
        keys << QStringLiteral("Alt+F%1").arg(f); // window commands and launchers: all three desktops
        keys << QStringLiteral("Ctrl+F%1").arg(f); // workspaces: Xfce, KDE
        keys << QStringLiteral("Ctrl+Alt+F%1").arg(f); // the text consoles
    }
    return keys;
}

} // namespace

TEST(MenuBar, ItsKeysAreFreeOnTheDesktopsAndReadAsLinuxWritesThem)
{
    ui::MainMenu* mb = menuBar();
    const QStringList reserved = reservedDesktopKeys();
    for (QAction* a : mb->findChildren<QAction*>()) {
        for (const QKeySequence& key : a->shortcuts()) {
            const QString name
                = a->objectName() + QLatin1Char(' ') + key.toString(QKeySequence::PortableText);
            EXPECT_FALSE(reserved.contains(key.toString(QKeySequence::PortableText))) << name.toStdString();
            EXPECT_FALSE(key[0].keyboardModifiers() & Qt::MetaModifier) << name.toStdString();
            // The menu shows what the key's owner would type: no Mac keys, no shifted signs.
            const QString shown = key.toString(QKeySequence::NativeText);
            EXPECT_FALSE(shown.contains(QLatin1String("Meta")) || shown.contains(QLatin1Char('?')))
                << name.toStdString();
        }
    }
    EXPECT_EQ(mb->item(QStringLiteral("WindowEnterFullscreen"))->shortcut(), QKeySequence(Qt::Key_F11));
    EXPECT_EQ(mb->item(QStringLiteral("HelpHelp"))->shortcut(), QKeySequence(QKeySequence::HelpContents));
    EXPECT_TRUE(mb->item(QStringLiteral("WindowHideToolbar"))->shortcut().isEmpty());
}

TEST(MenuBar, TheReadmeListsItsKeys)
{
    menuBar();
    LocalisedMenuBar localised;
    ui::MainMenu* mb = localised.bar();
    core::setResourcesFolder(platform::Item(QStringLiteral(KAVELIN_SOURCE_DIR "/resources")));
    ASSERT_TRUE(app::kavelinApp().loadLanguage(core::multilingualFolder(), QStringLiteral("01 en")));

    // "Menu > Item" and the key, as the English menus show them.
    QStringList menuKeys;
    for (QMenu* menu : mb->findChildren<QMenu*>()) {
        for (QAction* a : menu->actions()) {
            if (a->shortcut().isEmpty()) continue;
            QString item
                = desktop::withoutAccessKey(a->text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
            item.replace(core::appName(), QStringLiteral("Kavelin"));
            menuKeys << desktop::withoutAccessKey(menu->title()) + QStringLiteral(" > ") + item
                    + QStringLiteral(" | ") + a->shortcut().toString(QKeySequence::NativeText);
        }
    }
    QFile readme(QStringLiteral(KAVELIN_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    QStringList readmeKeys;
    for (const QString& line : QString::fromUtf8(readme.readAll()).split(QLatin1Char('\n'))) {
        const QStringList cells = line.split(QLatin1Char('|'), Qt::SkipEmptyParts);
        if (line.startsWith(QLatin1Char('|')) && cells.size() == 2
            && cells.first().contains(QLatin1String(" > ")))
            readmeKeys << cells.at(0).trimmed() + QStringLiteral(" | ") + cells.at(1).trimmed();
    }
    ASSERT_FALSE(menuKeys.isEmpty());
    menuKeys.sort();
    readmeKeys.sort();
    EXPECT_EQ(
        readmeKeys.join(QLatin1Char('\n')).toStdString(), menuKeys.join(QLatin1Char('\n')).toStdString());
}

TEST(MenuBar, TakesItsTextsFromTheLanguageFile)
{
    menuBar();
    LocalisedMenuBar localised;
    core::setResourcesFolder(platform::Item(QStringLiteral(KAVELIN_SOURCE_DIR "/resources")));
    ASSERT_TRUE(app::kavelinApp().loadLanguage(core::multilingualFolder(), QStringLiteral("01 en")));
    ui::MainMenu* mb = localised.bar();
    const char* keyed[][2] = { { "FileCutFiles", "MenuFileCutFiles" }, { "FileQuit", "MenuFileQuit" },
        { "EditPreferences", "MenuAppPreferences" }, { "WindowBringAllToFront", "MenuWindowBringAllToFront" },
        { "HelpSearchForUpdates", "MenuHelpSearchForUpdates" } };
    for (const auto& k : keyed) {
        const QString text = core::multilingual::getString(QString::fromLatin1(k[1]));
        EXPECT_FALSE(text.isEmpty()) << k[1];
        EXPECT_EQ(desktop::withoutAccessKey(mb->item(QString::fromLatin1(k[0]))->text()),
            QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")));
    }
    EXPECT_EQ(desktop::withoutAccessKey(mb->menu(QStringLiteral("FileMenu"))->title()),
        core::multilingual::getString(QStringLiteral("MenuFile")));
    EXPECT_TRUE(mb->item(QStringLiteral("HelpAbout"))->text().contains(core::appName()));
    // These keep the texts the menu bar gives them.
    EXPECT_EQ(desktop::withoutAccessKey(mb->item(QStringLiteral("HelpReleaseNotes"))->text()),
        QStringLiteral("ReleaseNotes"));
}

TEST(MenuBar, MinimizeAndZoomFollowTheFrontWindow)
{
    ui::MainMenu* mb = menuBar();
    QAction* minimize = mb->item(QStringLiteral("WindowMinimize"));
    QAction* zoom = mb->item(QStringLiteral("WindowZoom"));
    // Every window, but not the menu bar itself while no main window holds it: hidden by hand, it would
    // stay hidden in the main window made later, and with it every shortcut.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != mb) w->hide();
    mb->updateMenu();
    EXPECT_FALSE(minimize->isEnabled());
    EXPECT_FALSE(zoom->isEnabled());

    ui::mainWindow().showWindow();
    mb->updateMenu();
    EXPECT_TRUE(minimize->isEnabled());
    EXPECT_TRUE(zoom->isEnabled());
    EXPECT_EQ(ui::mainWindow().windowTitle(), core::appName());
    EXPECT_TRUE(app::kavelinApp().mainWindowOpen());

    ui::mainWindow().showMinimized();
    mb->updateMenu();
    EXPECT_FALSE(minimize->isEnabled());
    ui::mainWindow().showNormal();
}
