// Access keys on the program's real menus and windows, in both shipped languages: every menu title and
// item and every button and check box has one, and no two share a key within one menu or window.
#include "OnlineHarness.h"
#include "core/Multilingual.h"
#include "desktop/AccessKeys.h"
#include "desktop/Dialogs.h"
#include "operations/winCompress.h"
#include "operations/winCut.h"
#include "operations/winPassword.h"
#include "ui/AppSetup.h"
#include "ui/MainMenu.h"
#include "ui/winAbout.h"
#include "ui/winMain.h"
#include "ui/winPreferences.h"
#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSet>
#include <QTimer>
#include <QToolButton>

namespace {

using Multilingual::Text;
using testsupport::spinUntil;

// Each text has a key, and none has another's.
void expectOwnKeys(const QStringList& texts, const QString& where)
{
    QSet<QChar> keys;
    for (const QString& t : texts) {
        const QChar key = platform::accessKey(t);
        EXPECT_FALSE(key.isNull()) << where.toStdString() << ": no key in \"" << t.toStdString() << '"';
        EXPECT_FALSE(keys.contains(key))
            << where.toStdString() << ": key taken twice, by \"" << t.toStdString() << '"';
        keys.insert(key);
    }
}

QStringList itemTexts(const QList<QAction*>& actions)
{
    QStringList texts;
    for (QAction* a : actions)
        if (!a->isSeparator() && a->isVisible()) texts << a->text();
    return texts;
}

// The texts that share a window's Alt keys: its menu bar's titles and its buttons.
QStringList windowTexts(QWidget* window)
{
    QStringList texts;
    for (QMenuBar* bar : window->findChildren<QMenuBar*>())
        if (bar->window() == window) texts << itemTexts(bar->actions());
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
        if (b->window() == window && !qobject_cast<QToolButton*>(b) && b->isVisibleTo(window))
            texts << b->text();
    return texts;
}

void expectWindowKeys(QWidget* window, const QString& where, int atLeast)
{
    window->show();
    ASSERT_TRUE(spinUntil([&] { return window->isVisible(); }));
    const QStringList texts = windowTexts(window);
    EXPECT_GE(texts.size(), atLeast) << where.toStdString();
    expectOwnKeys(texts, where);
    window->hide();
}

// The real message box of request, looked at while it waits for its answer.
void expectMessageKeys(platform::MessageRequest r, const QString& where)
{
    QStringList texts;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                poll.stop();
                texts = windowTexts(box);
                box->reject();
            }
    });
    poll.start();
    platform::setDialogs(nullptr);
    platform::dialogs().message(r);
    EXPECT_EQ(texts.size(), 1 + !r.cancelButton.isEmpty() + !r.alternateButton.isEmpty())
        << where.toStdString();
    expectOwnKeys(texts, where);
}

class AccessKeysEverywhere : public OnlineTest {
protected:
    void TearDown() override
    {
        ASSERT_TRUE(App().LoadLanguage(core::multilingualFolder(), QStringLiteral("01 en")));
        OnlineTest::TearDown();
    }
};

TEST_F(AccessKeysEverywhere, EveryMenuItemAndButtonHasAKeyOfItsOwnInBothLanguages)
{
    if (!App().menuBar()) InstallUserInterface();
    MainMenu* bar = MainMenu::Installed();
    ASSERT_NE(bar, nullptr);
    core::setResourcesFolder(platform::Item(QStringLiteral(KAVELIN_SOURCE_DIR "/resources")));
    for (const char* language : { "01 en", "02 de" }) {
        const QString lang = QString::fromLatin1(language) + QStringLiteral(": ");
        ASSERT_TRUE(App().LoadLanguage(core::multilingualFolder(), QLatin1String(language)));

        // The menu bar, and each menu as it opens (its items may change just before).
        expectOwnKeys(itemTexts(bar->actions()), lang + QStringLiteral("menu bar"));
        for (QAction* title : bar->actions()) {
            QMenu* menu = title->menu();
            ASSERT_NE(menu, nullptr);
            menu->popup(QPoint(0, 0));
            ASSERT_TRUE(spinUntil([&] { return menu->isVisible(); }));
            const QStringList items = itemTexts(menu->actions());
            EXPECT_GE(items.size(), 4) << menu->objectName().toStdString();
            expectOwnKeys(items, lang + menu->objectName());
            menu->close();
        }

        // The sheets, the preferences, the about and the update windows.
        expectWindowKeys(&CutWindow(QStringLiteral("Cut \"a\"")), lang + QStringLiteral("cut sheet"), 3);
        CloseCutWindow();
        expectWindowKeys(
            &CompressWindow(QStringLiteral("Compress \"a\"")), lang + QStringLiteral("compress sheet"), 2);
        CloseCompressWindow();
        expectWindowKeys(&PasswordWindow(QStringLiteral("a.zip"), QStringLiteral("?")),
            lang + QStringLiteral("password sheet"), 2);
        ClosePasswordWindow();
        expectWindowKeys(&PreferencesWindow(), lang + QStringLiteral("preferences"), 5);
        PreferencesWindow().close();
        expectWindowKeys(&AboutWindow(), lang + QStringLiteral("about"), 0);
        AboutWindow().close();
        expectWindowKeys(&UpdateWindow(), lang + QStringLiteral("update window"), 3);
        UpdateWindow().Close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        // The quit question and the error report.
        platform::MessageRequest quit;
        quit.message = Text("MainCancelQuitMessage");
        quit.actionButton = Text("ButtonQuit");
        quit.cancelButton = Text("ButtonCancel");
        expectMessageKeys(quit, lang + QStringLiteral("quit question"));
        platform::MessageRequest report;
        report.message = Text("AppInternalErrorDefaultMessage");
        report.actionButton = Text("ButtonSend");
        report.cancelButton = Text("ButtonIgnore");
        report.alternateButton = Text("ButtonCopyBugReport");
        expectMessageKeys(report, lang + QStringLiteral("error report"));
    }
}

// The menus' own update renames items on every key press (Show/Hide Toolbar, Enter/Exit Full Screen), also
// while a menu is open: the item's key must still choose it.
TEST_F(AccessKeysEverywhere, AnOpenMenusKeyChoosesAnItemThatTheUpdateRenames)
{
    if (!App().menuBar()) InstallUserInterface();
    core::setResourcesFolder(platform::Item(QStringLiteral(KAVELIN_SOURCE_DIR "/resources")));
    ASSERT_TRUE(App().LoadLanguage(core::multilingualFolder(), QStringLiteral("01 en")));
    winMain& main = MainWindow();
    main.show();
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    MainMenu* bar = MainMenu::Installed();
    QMenu* menu = bar->menu(QStringLiteral("WindowMenu"));
    QAction* toolbar = bar->item(QStringLiteral("WindowHideToolbar"));
    const bool shown = main.ToolbarVisible();

    menu->popup(QPoint(0, 0));
    ASSERT_TRUE(spinUntil([&] { return menu->isVisible(); }));
    const QChar key = platform::accessKey(toolbar->text());
    ASSERT_FALSE(key.isNull()) << toolbar->text().toStdString();
    QTest::keyClick(menu, key.toLatin1());
    EXPECT_TRUE(spinUntil([&] { return main.ToolbarVisible() != shown; }));
    EXPECT_FALSE(menu->isVisible());

    if (main.ToolbarVisible() != shown) toolbar->trigger();
}

} // namespace
