#include "desktop/AccessKeys.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace desktop;

namespace {

QStringList split(const char* texts)
{
    return QString::fromUtf8(texts).split(QLatin1Char('|'));
}

TEST(AccessKeys, EachTextOfAScopeGetsAKeyNoOtherHas)
{
    struct Case {
        const char* texts;
        const char* keyed;
    } const cases[] = {
        // Word starts first, then any letter of the word.
        { "File|Edit|Window|Help", "&File|&Edit|&Window|&Help" },
        { "Cut Files…|Cut Folder…|Compress Files…", "&Cut Files…|Cut &Folder…|C&ompress Files…" },
        { "Tarnwick Support|Tarnwick News|ReleaseNotes", "&Tarnwick Support|Tarnwick &News|&ReleaseNotes" },
        // A literal "&" stays literal and never becomes a key; the letter after it starts a word.
        { "Save && Go|Salt", "&Save && Go|S&alt" },
        { "&&|x", "&&|&x" },
        { "Rock && Roll|Rock", "&Rock && Roll|R&ock" },
        // Keys a text has are kept, before the others choose; a key taken earlier gives way.
        { "Open|&Options", "O&pen|&Options" },
        { "&Open|&Other", "&Open|O&ther" },
        // Upper and lower case are one key; letters every keyboard has come before others.
        { "a|A", "&a|A" },
        { "Über Ulme|Ulme", "Über &Ulme|U&lme" },
        { "Über|Ü", "Ü&ber|&Ü" },
        { "1 item|2 items", "&1 item|&2 items" },
        // Nothing left or nothing to mark: no key; an empty text stays empty.
        { "ab|ab|ab", "&ab|a&b|ab" },
        { "…|", "…|" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(desktop::withAccessKeys(split(c.texts)).join(QLatin1Char('|')), QString::fromUtf8(c.keyed))
            << c.texts;
}

TEST(AccessKeys, KeyAndBareTextOfAMarkedText)
{
    EXPECT_EQ(desktop::accessKey(QStringLiteral("C&ut")), QLatin1Char('u'));
    EXPECT_EQ(desktop::accessKey(QStringLiteral("&File")), QLatin1Char('f'));
    EXPECT_TRUE(desktop::accessKey(QStringLiteral("Save && Go")).isNull());
    EXPECT_EQ(desktop::withoutAccessKey(QStringLiteral("&Rock && Roll")), QStringLiteral("Rock && Roll"));
    // The toolkit agrees on the key.
    EXPECT_EQ(QKeySequence::mnemonic(QStringLiteral("C&ut")), QKeySequence(Qt::ALT | Qt::Key_U));
}

TEST(AccessKeys, AWindowsButtonsShareItsMenuBarsKeysAndItsDefaultButtonChoosesFirst)
{
    QMainWindow window;
    QMenuBar* bar = window.menuBar();
    bar->addMenu(QStringLiteral("Cut"));
    auto* box = new QCheckBox(QStringLiteral("Compress first"), &window);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), &window);
    auto* ok = new QPushButton(QStringLiteral("Copy"), &window);
    ok->setDefault(true);
    auto* tool = new QToolButton(&window);
    tool->setText(QStringLiteral("Tool"));
    // A dialog of the window is a scope of its own.
    auto* sheet = new QDialog(&window);
    auto* sheetButton = new QPushButton(QStringLiteral("Close"), sheet);

    desktop::assignAccessKeys(&window);

    EXPECT_EQ(bar->actions().at(0)->text(), QStringLiteral("&Cut"));
    EXPECT_EQ(ok->text(), QStringLiteral("C&opy"));
    EXPECT_EQ(cancel->text(), QStringLiteral("C&ancel"));
    EXPECT_EQ(box->text(), QStringLiteral("Compress &first"));
    EXPECT_EQ(tool->text(), QStringLiteral("Tool"));
    EXPECT_EQ(sheetButton->text(), QStringLiteral("Close"));
}

TEST(AccessKeys, AManagedMenuBarKeysItemsAddedOrRenamedAtOnceAndF10OpensTheFirstMenu)
{
    QMainWindow window;
    QMenuBar* bar = window.menuBar();
    bar->setNativeMenuBar(false);
    QMenu* file = bar->addMenu(QStringLiteral("File"));
    QAction* quit = file->addAction(QStringLiteral("Quit"));
    QMenu* more = file->addMenu(QStringLiteral("Queue"));
    QAction* inner = more->addAction(QStringLiteral("Inner"));
    QMenu* view = bar->addMenu(QStringLiteral("View"));
    QAction* toolbar = view->addAction(QStringLiteral("Hide Toolbar"));
    desktop::manageAccessKeys(bar);
    desktop::manageAccessKeys(bar); // a second call installs nothing twice

    EXPECT_EQ(file->title(), QStringLiteral("&File"));
    EXPECT_EQ(quit->text(), QStringLiteral("&Quit"));
    EXPECT_EQ(more->title(), QStringLiteral("Q&ueue"));
    EXPECT_EQ(inner->text(), QStringLiteral("&Inner"));
    EXPECT_EQ(toolbar->text(), QStringLiteral("&Hide Toolbar"));

    // Added while closed, renamed as the menu is about to open: keyed at once.
    QObject::connect(
        view, &QMenu::aboutToShow, view, [toolbar] { toolbar->setText(QStringLiteral("Show")); });
    QAction* added = view->addAction(QStringLiteral("Status"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    QTest::keyClick(&window, Qt::Key_F10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return file->isVisible(); }, 10000)) << "F10 opened no menu";
    file->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !file->isVisible(); }, 10000));

    view->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }, 10000));
    EXPECT_EQ(added->text(), QStringLiteral("&Status")) << "keyed as it was added";
    EXPECT_EQ(toolbar->text(), QStringLiteral("S&how"));
    // Renamed while open (as the program does on every key press): the key is back before the key
    // press reaches the menu, and chooses the item.
    QSignalSpy chosen(toolbar, &QAction::triggered);
    toolbar->setText(QStringLiteral("Hide"));
    EXPECT_EQ(toolbar->text(), QStringLiteral("&Hide"));
    QTest::keyClick(view, Qt::Key_H);
    EXPECT_EQ(chosen.count(), 1);
    view->close();

    // Titles renamed one by one (a new language) and the bar keyed anew: as if they had come at once.
    file->setTitle(QStringLiteral("Vault"));
    EXPECT_EQ(file->title(), QStringLiteral("V&ault")) << "View still has V";
    view->setTitle(QStringLiteral("Files"));
    desktop::manageAccessKeys(bar);
    EXPECT_EQ(file->title(), QStringLiteral("&Vault"));
    EXPECT_EQ(view->title(), QStringLiteral("&Files"));
}

} // namespace
