// Access keys on the program's real menus and windows, in both shipped languages: every menu title and
// item and every button and check box has one, and no two share a key within one menu or window.
#include "OnlineHarness.h"
#include "core/Multilingual.h"
#include "desktop/AccessKeys.h"
#include "desktop/Dialogs.h"
#include "operations/CompressSheet.h"
#include "operations/CutSheet.h"
#include "operations/PasswordSheet.h"
#include "ui/AboutWindow.h"
#include "ui/AppSetup.h"
#include "ui/MainMenu.h"
#include "ui/MainWindow.h"
#include "ui/PreferencesWindow.h"
#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSet>
#include <QTimer>
#include <QToolButton>

namespace {

using core::multilingual::languageText;
using testsupport::spinUntil;

// Each text has a key, and none has another's.
void expectOwnKeys(const QStringList& texts, const QString& where)
{
    // Keys seen so far in this menu or window. A null key is inserted too, so a second text
    // without a key fails both checks: it has no key, and its key counts as taken twice.
    QSet<QChar> keys;
    for (const QString& t : texts) {
        const QChar key = desktop::accessKey(t);
        EXPECT_FALSE(key.isNull()) << where.toStdString() << ": no key in \"" << t.toStdString() << '"';
        EXPECT_FALSE(keys.contains(key))
            << where.toStdString() << ": key taken twice, by \"" << t.toStdString() << '"';
        keys.insert(key);
    }
}

// Separators and hidden items are skipped because they show no text and so take no key. Only what
// the user can see is held to the rule.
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
    // Only bars and buttons whose own window is this one count. A child dialog parented here has
    // its own window and its own set of Alt keys.
    for (QMenuBar* bar : window->findChildren<QMenuBar*>())
        if (bar->window() == window) texts << itemTexts(bar->actions());
    // Tool buttons are left out, and so is any button that would not show within this window.
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
        if (b->window() == window && !qobject_cast<QToolButton*>(b) && b->isVisibleTo(window))
            texts << b->text();
    return texts;
}

// Shows the window first, because windowTexts counts only buttons visible within it. atLeast keeps
// a window that yields no texts at all from passing with nothing checked; 0 is for a window whose
// texts may be none.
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
void expectMessageKeys(desktop::MessageRequest r, const QString& where)
{
    // message() does not return until the box is answered. The timer runs inside the box's own
    // event loop, reads the texts of the first visible QMessageBox and rejects it, so message()
    // then returns.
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
    // Cleared so that the message is shown as a real box that the poll can find, not handed to the
    // harness's recorder.
    desktop::setDialogs(nullptr);
    desktop::dialogs().message(r);
    // The action button is always there, and each non-empty cancel or alternate button adds one,
    // since a bool adds as 0 or 1. The quit question has 1+1+0 = 2 buttons, the error report 1+1+1
    // = 3.
    EXPECT_EQ(texts.size(), 1 + !r.cancelButton.isEmpty() + !r.alternateButton.isEmpty())
        << where.toStdString();
    expectOwnKeys(texts, where);
}

class AccessKeysEverywhere : public OnlineTest {
protected:
    // The test leaves German loaded. English is loaded back before the harness tears down, so
    // later tests read English texts.
    void TearDown() override
    {
        ASSERT_TRUE(app::kavelinApp().loadLanguage(core::multilingualFolder(), QStringLiteral("01 en")));
        OnlineTest::TearDown();
    }
};

TEST_F(AccessKeysEverywhere, EveryMenuItemAndButtonHasAKeyOfItsOwnInBothLanguages)
{
    // The interface is installed once per process; a later test reuses the menu bar already there.
    if (!app::kavelinApp().menuBar()) ui::doInstallUserInterface();
    ui::MainMenu* bar = ui::MainMenu::installed();
    ASSERT_NE(bar, nullptr);
    core::setResourcesFolder(platform::Item(QStringLiteral(KAVELIN_SOURCE_DIR "/resources")));
    // Each loop round loads one language; every languageText below then returns that language's
    // text.
    for (const char* language : { "01 en", "02 de" }) {
        const QString lang = QString::fromLatin1(language) + QStringLiteral(": ");
        ASSERT_TRUE(app::kavelinApp().loadLanguage(core::multilingualFolder(), QLatin1String(language)));

        // The menu bar, and each menu as it opens (its items may change just before).
        expectOwnKeys(itemTexts(bar->actions()), lang + QStringLiteral("menu bar"));
        for (QAction* title : bar->actions()) {
            QMenu* menu = title->menu();
            ASSERT_NE(menu, nullptr);
            menu->popup(QPoint(0, 0));
            ASSERT_TRUE(spinUntil([&] { return menu->isVisible(); }));
            const QStringList items = itemTexts(menu->actions());
            // At least four items, so a menu that failed to fill cannot pass with few or no texts.
            EXPECT_GE(items.size(), 4) << menu->objectName().toStdString();
            expectOwnKeys(items, lang + menu->objectName());
            // Closed before the next title's menu pops up, so only one menu is open at a time.
            menu->close();
        }

        // The sheets, the preferences, the about and the update windows.
        expectWindowKeys(
            &operations::cutWindow(QStringLiteral("Cut \"a\"")), lang + QStringLiteral("cut sheet"), 3);
        operations::closeCutWindow();
        expectWindowKeys(&operations::compressWindow(QStringLiteral("Compress \"a\"")),
            lang + QStringLiteral("compress sheet"), 2);
        operations::closeCompressWindow();
        expectWindowKeys(&operations::passwordWindow(QStringLiteral("a.zip"), QStringLiteral("?")),
            lang + QStringLiteral("password sheet"), 2);
        operations::closePasswordWindow();
        expectWindowKeys(&ui::preferencesWindow(), lang + QStringLiteral("preferences"), 5);
        ui::preferencesWindow().close();
        // 0: the about window is not required to have any buttons or menu titles, but any it has
        // must still have keys of their own.
        expectWindowKeys(&ui::aboutWindow(), lang + QStringLiteral("about"), 0);
        ui::aboutWindow().close();
        expectWindowKeys(&online::updateWindow(), lang + QStringLiteral("update window"), 3);
        online::updateWindow().closeWindow();
        // Deletions posted by the closes run now, before the next language's round builds its
        // windows.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        // The quit question and the error report.
        desktop::MessageRequest quit;
        quit.message = languageText("MainCancelQuitMessage");
        quit.actionButton = languageText("ButtonQuit");
        quit.cancelButton = languageText("ButtonCancel");
        expectMessageKeys(quit, lang + QStringLiteral("quit question"));
        desktop::MessageRequest report;
        report.message = languageText("AppInternalErrorDefaultMessage");
        report.actionButton = languageText("ButtonSend");
        report.cancelButton = languageText("ButtonIgnore");
        report.alternateButton = languageText("ButtonCopyBugReport");
        expectMessageKeys(report, lang + QStringLiteral("error report"));
    }
}

// The menus' own update renames items on every key press (Show/Hide Toolbar, Enter/Exit Full Screen), also
// while a menu is open: the item's key must still choose it.
TEST_F(AccessKeysEverywhere, AnOpenMenusKeyChoosesAnItemThatTheUpdateRenames)
{
    if (!app::kavelinApp().menuBar()) ui::doInstallUserInterface();
    core::setResourcesFolder(platform::Item(QStringLiteral(KAVELIN_SOURCE_DIR "/resources")));
    ASSERT_TRUE(app::kavelinApp().loadLanguage(core::multilingualFolder(), QStringLiteral("01 en")));
    ui::MainWindow& main = ui::mainWindow();
    main.show();
    main.activateWindow();
    // Waits until the window is active, so the key click lands in the open menu of this window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    ui::MainMenu* bar = ui::MainMenu::installed();
    QMenu* menu = bar->menu(QStringLiteral("WindowMenu"));
    QAction* toolbar = bar->item(QStringLiteral("WindowHideToolbar"));
    // The toolbar's state before the key press, to check that the press changed it.
    const bool shown = main.toolbarVisible();

    menu->popup(QPoint(0, 0));
    ASSERT_TRUE(spinUntil([&] { return menu->isVisible(); }));
    const QChar key = desktop::accessKey(toolbar->text());
    ASSERT_FALSE(key.isNull()) << toolbar->text().toStdString();
    // The item's key is sent as a typed character to the open menu.
    QTest::keyClick(menu, key.toLatin1());
    EXPECT_TRUE(spinUntil([&] { return main.toolbarVisible() != shown; }));
    // Choosing an item by its key also closes the menu.
    EXPECT_FALSE(menu->isVisible());

    // Toggles the toolbar back if the press changed it, so later tests find the window as it was.
    if (main.toolbarVisible() != shown) toolbar->trigger();
}

} // namespace
