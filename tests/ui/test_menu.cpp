// The menu bar: every element by name, the texts of the shipped English file, and the Window items that
// only the window in front enables.
#include "App.h"
#include "AppSetup.h"
#include "MainMenu.h"
#include "claWindowMenuWindow.h"
#include "Multilingual.h"
#include "winMain.h"
#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>

namespace {
MainMenu* menuBar()
{
    if (!App().MenuBar) InstallUserInterface();
    return MainMenu::Installed();
}
} // namespace

TEST(MenuBar, HoldsEveryElementByNameInItsMenu)
{
    MainMenu* mb = menuBar();
    ASSERT_NE(mb, nullptr);
    const struct {
        const char* menu;
        QStringList items;
    } menus[] = {
        { "FileMenu", { "FileCloseWindow", "FileGlueFiles", "FileCutFiles", "FileCutFolder", "FileCompressFiles",
                          "FileCompressFolder", "FileQuit" } },
        { "EditMenu", { "EditCut", "EditCopy", "EditPaste", "EditClear", "EditSelectAll", "EditPreferences" } },
        { "WindowMenu", { "WindowMinimize", "WindowZoom", "WindowEnterFullscreen", "WindowHideToolbar",
                            "WindowBringAllToFront" } },
        { "Help", { "HelpHelp", "HelpTarnwickSupport", "TarnwickNews", "HelpReleaseNotes", "HelpSearchForUpdates",
                      "HelpAbout" } },
    };
    QStringList order;
    for (const auto& m : menus) {
        QMenu* menu = mb->menu(QString::fromLatin1(m.menu));
        ASSERT_NE(menu, nullptr) << m.menu;
        order.append(menu->objectName());
        QStringList names;
        for (QAction* a : menu->actions())
            if (!a->isSeparator() && !qobject_cast<claWindowMenuItem*>(a)) names.append(a->objectName());
        EXPECT_EQ(names, m.items) << m.menu;
    }
    QStringList barOrder;
    for (QAction* a : mb->actions()) barOrder.append(a->menu() ? a->menu()->objectName() : QString());
    EXPECT_EQ(barOrder, order);

    const struct {
        const char* item;
        const char* shortcut;
    } shortcuts[] = { { "FileCloseWindow", "Ctrl+W" }, { "FileGlueFiles", "Ctrl+O" }, { "FileCutFiles", "Ctrl+Shift+O" },
        { "FileQuit", "Ctrl+Q" }, { "EditSelectAll", "Ctrl+A" }, { "WindowMinimize", "Ctrl+M" },
        { "WindowHideToolbar", "Ctrl+Alt+T" } };
    for (const auto& s : shortcuts)
        EXPECT_EQ(mb->item(QString::fromLatin1(s.item))->shortcut(), QKeySequence(QString::fromLatin1(s.shortcut))) << s.item;
}

TEST(MenuBar, TakesItsTextsFromTheLanguageFile)
{
    menuBar();
    App().SetResourcesFolderForTests(Item(QStringLiteral(KAVELIN_SOURCE_DIR "/resources")));
    ASSERT_TRUE(Multilingual::Initialize(App().MultilingualFolder(), QStringLiteral("01 en")));
    MainMenu* mb = menuBar();
    const char* keyed[][2] = { { "FileCutFiles", "MenuFileCutFiles" }, { "FileQuit", "MenuFileQuit" },
        { "EditPreferences", "MenuAppPreferences" }, { "WindowBringAllToFront", "MenuWindowBringAllToFront" },
        { "HelpSearchForUpdates", "MenuHelpSearchForUpdates" } };
    for (const auto& k : keyed) {
        const QString text = Multilingual::GetString(QString::fromLatin1(k[1]));
        EXPECT_FALSE(text.isEmpty()) << k[1];
        EXPECT_EQ(mb->item(QString::fromLatin1(k[0]))->text(), QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")));
    }
    EXPECT_EQ(mb->menu(QStringLiteral("FileMenu"))->title(), Multilingual::GetString(QStringLiteral("MenuFile")));
    EXPECT_TRUE(mb->item(QStringLiteral("HelpAbout"))->text().contains(App().GetAppName()));
    // These keep the texts the menu bar gives them.
    EXPECT_EQ(mb->item(QStringLiteral("HelpReleaseNotes"))->text(), QStringLiteral("ReleaseNotes"));
}

TEST(MenuBar, MinimizeAndZoomFollowTheFrontWindow)
{
    MainMenu* mb = menuBar();
    QAction* minimize = mb->item(QStringLiteral("WindowMinimize"));
    QAction* zoom = mb->item(QStringLiteral("WindowZoom"));
    for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
    mb->Update();
    EXPECT_FALSE(minimize->isEnabled());
    EXPECT_FALSE(zoom->isEnabled());

    MainWindow().Show();
    mb->Update();
    EXPECT_TRUE(minimize->isEnabled());
    EXPECT_TRUE(zoom->isEnabled());
    EXPECT_EQ(MainWindow().windowTitle(), App().GetAppName());
    EXPECT_TRUE(App().MainWindowOpen);

    MainWindow().showMinimized();
    mb->Update();
    EXPECT_FALSE(minimize->isEnabled());
    MainWindow().showNormal();
}
