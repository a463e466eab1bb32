// The window base: placement and the remembered size, the Window menu's entries and full-screen item, the
// menu update with different windows in front, how a command finds its handler, and the application's own
// Window commands.
#include "LanguageGuard.h"
#include "TestEnv.h"
#include "UiTestHelpers.h"
#include "app/App.h"
#include "core/Multilingual.h"
#include "core/Preferences.h"
#include "desktop/Windows.h"
#include "ui/AppSetup.h"
#include "ui/ListedWindow.h"
#include "ui/MainMenu.h"
#include "ui/MainWindow.h"
#include <QClipboard>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>

using namespace uitest;

using namespace testsupport;

namespace {

// A window of the base with the choices a subclass makes; it counts nothing and draws nothing.
class BaseWindow : public ui::ListedWindow {
public:
    // Flags are set only when given, so the default keeps the flags the base gives the window.
    explicit BaseWindow(const QString& title, QSize own = QSize(400, 300), Qt::WindowFlags flags = {})
    {
        if (flags) setWindowFlags(flags);
        setWindowTitle(title);
        // Small enough that any size of the tables below is a size the window can take.
        setMinimumSize(50, 50);
        // The window's own size, which it keeps when no size is stored or when it opts out.
        resize(own);
    }
    // Returned by the override; as the tests show, when true the window neither takes the stored
    // size on opening nor stores its own resizes.
    bool dontRememberSize = false;
    // Returned by the override; the Window menu's full-screen item is enabled only while a window
    // returning true is in front.
    bool fullScreenButton = false;

protected:
    bool onDontRememberSize() override { return dontRememberSize; }
    bool hasFullScreenButton() const override { return fullScreenButton; }
};

// The title-bar buttons of a dialog-like window: close only.
constexpr Qt::WindowFlags CloseButtonOnly
    = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint;

// Looks up a menu item by its command name without running a menu update.
QAction* item(const char* name)
{
    return menuBar()->item(QLatin1String(name));
}

// The windows whose entries carry the check mark.
QList<QWidget*> checkedEntries()
{
    QList<QWidget*> out;
    for (QAction* a : windowEntries())
        if (auto* entry = qobject_cast<ui::ListedWindowAction*>(a); entry && entry->isChecked())
            out.append(entry->menuWindow());
    return out;
}

// Each test gets a fresh preferences object so stored sizes from one test never reach another; the
// clipboard text is saved because the edit test overwrites it.
class WindowBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program's menu bar and handlers, as at start-up; installed once per run.
        installUserInterface();
        ASSERT_NE(menuBar(), nullptr);
        useEnglishTexts();
        // The application's previous preferences object is handed back here and restored in
        // TearDown.
        m_preferences = app::kavelinApp().replacePreferences(std::make_unique<core::Preferences>(
            freshFolder(QStringLiteral("prefs")) + QStringLiteral("/Preferences")));
        m_clipboard = QApplication::clipboard()->text();
    }

    void TearDown() override
    {
        // showNormal undoes a minimised, maximised or full-screen state a test left before the
        // main window is hidden.
        if (ui::mainWindowExists()) {
            ui::mainWindow().showNormal();
            ui::mainWindow().hide();
        }
        // The screen area source is reset to an empty function, undoing the fixed areas the
        // placement tests install.
        desktop::setMainScreenAreaSource({});
        app::kavelinApp().replacePreferences(std::move(m_preferences));
        QApplication::clipboard()->setText(m_clipboard);
    }

    // The remembered size as the preferences hold it in memory, not as saved in the file.
    static QSize storedSize()
    {
        return QSize(int(app::kavelinApp().preferences()->windowMenuWindowWidth),
            int(app::kavelinApp().preferences()->windowMenuWindowHeight));
    }
    // Writes both dimensions into the preferences in memory; nothing is saved to the file.
    static void store(QSize s)
    {
        app::kavelinApp().preferences()->windowMenuWindowWidth = s.width();
        app::kavelinApp().preferences()->windowMenuWindowHeight = s.height();
    }

    // Runs the menu update as opening a menu does.
    static void update() { menuBar()->updateMenu(); }

    LanguageGuard m_language;

private:
    std::unique_ptr<core::Preferences> m_preferences;
    QString m_clipboard;
};

} // namespace

TEST_F(WindowBase, OpeningRestoresTheStoredSizeAndCentresTheWindowBelowTheTopMargin)
{
    // The free area of the main screen as the tests below hand it to the window base.
    const QRect screen(0, 23, 1440, 877);
    // For each case: the free area, the stored size, whether the window opts out, and the size and
    // place the window must open with.
    const struct {
        const char* what;
        QRect area;
        QSize stored;
        bool dontRememberSize;
        QSize size;
        QPoint place;
    } cases[] = {
        { "a stored size that fits", screen, { 750, 350 }, false, { 750, 350 }, { 345, 325 } },
        { "a stored size larger than the free area", screen, { 2000, 1200 }, false, { 1438, 798 },
            { 1, 101 } },
        { "an odd free width", { 0, 23, 1441, 877 }, { 750, 350 }, false, { 750, 350 }, { 345, 325 } },
        { "no stored width", screen, { 0, 350 }, false, { 400, 300 }, { 520, 350 } },
        { "no stored height", screen, { 750, 0 }, false, { 400, 300 }, { 520, 350 } },
        { "an area away from the origin", { 100, 50, 1000, 700 }, { 0, 0 }, false, { 400, 300 },
            { 400, 288 } },
        { "a window that opts out", screen, { 750, 350 }, true, { 400, 300 }, { 520, 350 } },
    };
    for (const auto& c : cases) {
        // Each case installs its own free area; the lambda captures the rectangle by value so it
        // outlives the loop step.
        desktop::setMainScreenAreaSource([area = c.area] { return area; });
        store(c.stored);
        BaseWindow w(QString::fromLatin1(c.what));
        w.dontRememberSize = c.dontRememberSize;
        w.show();
        EXPECT_EQ(w.size(), c.size) << c.what;
        EXPECT_EQ(w.pos(), c.place) << c.what;
        // Opening reads the stored size but never writes it.
        EXPECT_EQ(storedSize(), c.stored) << c.what << ": opening stores nothing";
        EXPECT_TRUE(w.isPlaced()) << c.what;
    }
}

TEST_F(WindowBase, OnlyResizesAfterOpeningAndOutsideFullScreenAreRemembered)
{
    // A free area smaller than the stored size: opening shrinks the window, and that is not stored.
    desktop::setMainScreenAreaSource([] { return QRect(0, 0, 600, 500); });
    store({ 750, 350 });
    BaseWindow w(QStringLiteral("Remembers"));
    // A resize before the window is shown is not a resize after opening: it is neither stored nor
    // kept once the stored size is applied.
    w.resize(420, 320);
    EXPECT_FALSE(w.isPlaced());
    ASSERT_TRUE(bringToFront(&w));
    EXPECT_EQ(w.size(), QSize(598, 350));
    EXPECT_EQ(storedSize(), QSize(750, 350));

    w.resize(640, 420);
    // The stored size follows a resize after opening, not at once, so the test waits up to 5 s for
    // it.
    EXPECT_TRUE(spinUntil([] { return storedSize() == QSize(640, 420); }, 5000))
        << storedSize().width() << "x" << storedSize().height();

    // In full screen the window takes the whole screen; the size from before stays the remembered one.
    desktop::toggleFullScreen(&w);
    // Waits until the window is full screen and its size has changed; the 50 ms wait then lets
    // late resize events arrive before the stored size is checked.
    ASSERT_TRUE(spinUntil([&] { return w.isFullScreen() && w.size() != QSize(640, 420); }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(storedSize(), QSize(640, 420));
    desktop::toggleFullScreen(&w);
    // Leaving full screen returns the window to the size it had before.
    ASSERT_TRUE(spinUntil([&] { return !w.isFullScreen() && w.size() == QSize(640, 420); }, 5000));

    // A window that opts out leaves the stored size alone, however it is resized.
    BaseWindow other(QStringLiteral("Opts out"));
    other.dontRememberSize = true;
    ASSERT_TRUE(bringToFront(&other));
    other.resize(555, 444);
    ASSERT_TRUE(spinUntil([&] { return other.size() == QSize(555, 444); }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(storedSize(), QSize(640, 420));
}

TEST_F(WindowBase, EachOpenWindowHasAnEntryAtTheEndOfTheWindowMenuInOpeningOrder)
{
    // Entries already in the Window menu, such as the main window's, are counted first so the test
    // looks only at those after them.
    const qsizetype before = windowEntries().size();
    BaseWindow first(QStringLiteral("Rock & Roll"));
    BaseWindow second(QStringLiteral("Second"));
    // A window gets its entry only once shown.
    EXPECT_EQ(first.windowMenuItem(), nullptr);
    first.show();
    second.show();

    QList<QAction*> entries = windowEntries();
    ASSERT_EQ(entries.size(), before + 2);
    auto* a = qobject_cast<ui::ListedWindowAction*>(entries.at(before));
    auto* b = qobject_cast<ui::ListedWindowAction*>(entries.at(before + 1));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a, first.windowMenuItem());
    EXPECT_EQ(a->menuWindow(), &first);
    // A single & in the title is doubled in the entry text so the menu shows it rather than taking
    // it as an access key.
    EXPECT_EQ(a->text(), QStringLiteral("Rock && Roll")) << "the title's & is shown, not taken as a mnemonic";
    EXPECT_EQ(b->menuWindow(), &second);
    EXPECT_EQ(b->text(), QStringLiteral("Second"));

    // The entry follows a new title at the next update.
    second.setWindowTitle(QStringLiteral("Renamed & Co"));
    // The entry text changes only at the next menu update, not when the title is set.
    update();
    EXPECT_EQ(b->text(), QStringLiteral("Renamed && Co"));

    // Closing takes the entry out; opening again appends a new one after the others.
    first.close();
    entries = windowEntries();
    ASSERT_EQ(entries.size(), before + 1);
    // After closing the first window, the second window's entry is the last one.
    EXPECT_EQ(entries.last(), b);
    first.show();
    entries = windowEntries();
    ASSERT_EQ(entries.size(), before + 2);
    EXPECT_EQ(entries.at(before), b);
    EXPECT_EQ(entries.at(before + 1), first.windowMenuItem());
}

TEST_F(WindowBase, AWindowDeletedWhileShownTakesItsEntryWithIt)
{
    const qsizetype before = windowEntries().size();
    auto* window = new BaseWindow(QStringLiteral("Short-lived"));
    // A focused field: when it goes with the window, the focus moves and the menus update while the
    // window is half destroyed.
    auto* field = new QLineEdit(window);
    window->setCentralWidget(field);
    ASSERT_TRUE(bringToFront(window));
    field->setFocus();
    ASSERT_TRUE(spinUntil([&] { return QApplication::focusWidget() == field; }, 5000));
    ASSERT_EQ(windowEntries().size(), before + 1);

    // Deleting a shown window, with the menu update that follows, must leave no entry at all for
    // it, and no entry whose window is null.
    delete window;
    update();
    EXPECT_EQ(windowEntries().size(), before);
    for (QAction* a : windowEntries()) {
        if (auto* entry = qobject_cast<ui::ListedWindowAction*>(a)) {
            EXPECT_NE(entry->menuWindow(), nullptr);
        }
    }
}

TEST_F(WindowBase, OnlyTheFrontOrdinaryWindowsEntryIsChecked)
{
    // Only ordinary windows that are in front compete for the check mark; checkedEntries must hold
    // exactly one window.
    BaseWindow a(QStringLiteral("A")), b(QStringLiteral("B"));
    ASSERT_TRUE(bringToFront(&a));
    ASSERT_TRUE(bringToFront(&b));
    update();
    EXPECT_EQ(checkedEntries(), QList<QWidget*> { &b });

    ASSERT_TRUE(bringToFront(&a));
    update();
    EXPECT_EQ(checkedEntries(), QList<QWidget*> { &a });

    // A sheet over the front window is passed over: the window under it keeps the mark.
    QDialog sheet(&a);
    sheet.setWindowModality(Qt::WindowModal);
    ASSERT_TRUE(bringToFront(&sheet));
    // In front of its window, although Qt activates the window again under it.
    EXPECT_EQ(desktop::windowsFrontToBack().value(0), &sheet);
    update();
    EXPECT_EQ(checkedEntries(), QList<QWidget*> { &a });
    sheet.hide();

    // So is a modal dialog of the whole application, though it is the front window itself.
    QDialog modal;
    modal.setModal(true);
    ASSERT_TRUE(bringToFront(&modal));
    ASSERT_EQ(desktop::windowsFrontToBack().value(0), &modal);
    update();
    EXPECT_EQ(checkedEntries(), QList<QWidget*> { &a });
    modal.hide();

    // A modeless dialog in front, as the about window, has no entry and takes the mark from every other.
    QDialog about;
    ASSERT_TRUE(bringToFront(&about));
    update();
    EXPECT_EQ(checkedEntries(), QList<QWidget*> {});
}

TEST_F(WindowBase, ChoosingAnEntryBringsItsWindowToTheFront)
{
    BaseWindow w(QStringLiteral("Chosen")), other(QStringLiteral("Other"));
    const struct {
        const char* what;
        std::function<void()> away;
    } cases[] = {
        { "minimised", [&] { w.showMinimized(); } },
        { "behind another window", [] {} },
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(bringToFront(&w));
        c.away();
        ASSERT_TRUE(bringToFront(&other));
        update();
        // Triggering the entry must restore, show, activate and raise w.
        w.windowMenuItem()->trigger();
        EXPECT_FALSE(w.isMinimized()) << c.what;
        EXPECT_TRUE(w.isVisible()) << c.what;
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w)) << c.what;
        EXPECT_EQ(desktop::windowsFrontToBack().value(0), &w) << c.what;
    }
}

TEST_F(WindowBase, FullScreenItemIsTheFrontWindowsAndTogglesFullScreen)
{
    QAction* fullScreen = item("WindowEnterFullscreen");
    BaseWindow plain(QStringLiteral("Without full screen")), full(QStringLiteral("With full screen"));
    full.fullScreenButton = true;

    ASSERT_TRUE(bringToFront(&plain));
    // The item is enabled by hand first, so the update's disabling for a window without
    // full-screen support can be seen.
    fullScreen->setEnabled(true);
    update();
    EXPECT_FALSE(fullScreen->isEnabled());
    EXPECT_EQ(fullScreen->text(), QStringLiteral("Enter Full Screen"));
    // A disabled item does nothing when triggered, so the plain window stays out of full screen.
    fullScreen->trigger();
    EXPECT_FALSE(plain.isFullScreen());

    ASSERT_TRUE(bringToFront(&full));
    const struct {
        bool fullScreen;
        const char* text;
    } steps[]
        = { { false, "Enter Full Screen" }, { true, "Exit Full Screen" }, { false, "Enter Full Screen" } };
    for (size_t i = 0; i < std::size(steps); ++i) {
        if (i > 0) fullScreen->trigger();
        EXPECT_EQ(full.isFullScreen(), steps[i].fullScreen) << i;
        update();
        EXPECT_TRUE(fullScreen->isEnabled()) << i;
        EXPECT_EQ(fullScreen->text(), QString::fromLatin1(steps[i].text)) << i;
    }
}

TEST_F(WindowBase, MenuUpdateEnablesWhatTheWindowInFrontAllows)
{
    ui::mainWindow().showWindow();
    BaseWindow closeOnly(QStringLiteral("Close button only"), { 400, 300 }, CloseButtonOnly);
    using States = std::map<QString, bool>;
    // Sets each named item to the given state on top of an existing map, so two nested calls
    // combine the items expected enabled with those expected disabled.
    const auto on = [](std::initializer_list<const char*> names, bool state, States s = {}) {
        for (const char* n : names)
            s[QLatin1String(n)] = state;
        return s;
    };
    const struct {
        const char* front;
        std::function<bool()> arrange;
        States expected;
    } cases[] = {
        { "the main window", [] { return bringToFront(&ui::mainWindow()); },
            on({ "FileCutFolder", "FileCompressFiles", "FileCompressFolder", "WindowMinimize", "WindowZoom",
                   "FileGlueFiles", "FileCutFiles", "WindowHideToolbar" },
                true, on({ "WindowEnterFullscreen" }, false)) },
        { "a window with a close button only, over the main window", [&] { return bringToFront(&closeOnly); },
            on({ "FileCutFolder", "FileCompressFiles", "FileCompressFolder", "WindowMinimize", "WindowZoom",
                   "WindowEnterFullscreen" },
                false, on({ "FileGlueFiles", "FileCutFiles", "WindowHideToolbar" }, true)) },
        { "the main window minimised and alone",
            [&] {
                closeOnly.close();
                ui::mainWindow().showMinimized();
                return ui::mainWindow().isMinimized();
            },
            on({ "WindowMinimize", "WindowZoom" }, false) },
    };
    for (const auto& c : cases) {
        // A case stops here if its window could not be arranged in front, since the expected
        // states would not apply.
        ASSERT_TRUE(c.arrange()) << c.front;
        // Each item starts in the state it should not end in, as an earlier window may have left it.
        for (const auto& [name, enabled] : c.expected)
            menuBar()->item(name)->setEnabled(!enabled);
        update();
        for (const auto& [name, enabled] : c.expected)
            EXPECT_EQ(menuBar()->item(name)->isEnabled(), enabled) << c.front << ": " << name.toStdString();
    }
}

TEST_F(WindowBase, AShortcutDoesNothingWhenTheWindowInFrontDisablesItsItem)
{
    // The menu bar, and with it every shortcut of the program, lives in the main window.
    ui::mainWindow().showWindow();
    const struct {
        const char* what;
        Qt::WindowFlags flags;
        bool minimised;
    } cases[] = {
        { "a window without a minimise button", CloseButtonOnly, false },
        { "a window with one", {}, true },
    };
    for (const auto& c : cases) {
        // Each window lives only for its loop step, and the main window, which holds the menu bar,
        // is shown behind it.
        BaseWindow w(QString::fromLatin1(c.what), { 400, 300 }, c.flags);
        ASSERT_TRUE(bringToFront(&w)) << c.what;
        // Left enabled by the window in front before, until the key's own update.
        item("WindowMinimize")->setEnabled(true);
        // Control+M is the minimise shortcut; the window is minimised only when it has a minimise
        // button.
        QTest::keyClick(&w, Qt::Key_M, Qt::ControlModifier);
        EXPECT_EQ(w.isMinimized(), c.minimised) << c.what;
    }
}

TEST_F(WindowBase, TheFrontWindowsHandlerComesBeforeTheApplications)
{
    BaseWindow own(QStringLiteral("Own handler")), other(QStringLiteral("Other"));
    int calls = 0;
    bool takes = true;
    // The handler is registered for own only; returning true means the window has taken the
    // command, false passes it on to the application's handler.
    menuBar()->addWindowHandler(&own, QStringLiteral("WindowMinimize"), [&] {
        ++calls;
        return takes;
    });
    const struct {
        const char* what;
        BaseWindow* front;
        bool takes;
        int calls;
        // The application's handler minimises every ordinary window, so own and other end in the
        // same state.
        bool minimised; // by the application's handler
    } cases[] = {
        { "the window takes the command", &own, true, 1, false },
        { "the window declines it", &own, false, 1, true },
        { "another window is in front", &other, true, 0, true },
    };
    for (const auto& c : cases) {
        // Both windows are restored first, undoing the minimising of the case before.
        for (BaseWindow* w : { &own, &other })
            w->showNormal();
        // The other window is brought forward first so the chosen front window really changes for
        // this case.
        ASSERT_TRUE(bringToFront(c.front == &own ? &other : &own));
        ASSERT_TRUE(bringToFront(c.front));
        calls = 0;
        // calls is reset and the return value set before the command runs, so each case counts
        // only its own call.
        takes = c.takes;
        update();
        item("WindowMinimize")->trigger();
        EXPECT_EQ(calls, c.calls) << c.what;
        EXPECT_EQ(own.isMinimized(), c.minimised) << c.what;
        EXPECT_EQ(other.isMinimized(), c.minimised) << c.what;
    }
}

TEST_F(WindowBase, EditCommandsGoToTheFocusedTextField)
{
    BaseWindow w(QStringLiteral("Text field"));
    auto* field = new QLineEdit(QStringLiteral("copied text"));
    w.setCentralWidget(field);
    ASSERT_TRUE(bringToFront(&w));
    field->setFocus();
    ASSERT_TRUE(spinUntil([&] { return QApplication::focusWidget() == field; }, 5000));

    // The clipboard is set beforehand so the copy that follows is seen to replace it.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    update();
    item("EditSelectAll")->trigger();
    item("EditCopy")->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("copied text"));

    QApplication::clipboard()->setText(QStringLiteral(" and pasted"));
    // Moves the cursor to the end without selecting, so the paste appends to the text.
    field->end(false);
    item("EditPaste")->trigger();
    EXPECT_EQ(field->text(), QStringLiteral("copied text and pasted"));

    item("EditSelectAll")->trigger();
    // Cut removes the whole selected text and leaves it on the clipboard.
    item("EditCut")->trigger();
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("copied text and pasted"));
}

TEST_F(WindowBase, ApplicationMinimizeTakesEveryOrdinaryWindow)
{
    BaseWindow a(QStringLiteral("A")), b(QStringLiteral("B"));
    ASSERT_TRUE(bringToFront(&a));
    ASSERT_TRUE(bringToFront(&b));
    // The application's minimise command takes both windows, not only the one in front.
    app::kavelinApp().windowMinimize();
    EXPECT_TRUE(a.isMinimized());
    EXPECT_TRUE(b.isMinimized());
}

TEST_F(WindowBase, ApplicationZoomTogglesOnlyTheFrontWindow)
{
    BaseWindow back(QStringLiteral("Back")), front(QStringLiteral("Front"));
    ASSERT_TRUE(bringToFront(&back));
    ASSERT_TRUE(bringToFront(&front));
    // Maximising is applied by the window system later, hence the wait; the window behind is never
    // maximised.
    app::kavelinApp().windowZoom();
    EXPECT_TRUE(spinUntil([&] { return front.isMaximized(); }, 5000));
    EXPECT_FALSE(back.isMaximized());
    // A second zoom on the same front window takes it back out of the maximised state.
    app::kavelinApp().windowZoom();
    EXPECT_TRUE(spinUntil([&] { return !front.isMaximized(); }, 5000));
    EXPECT_FALSE(back.isMaximized());
}

TEST_F(WindowBase, BringAllToFrontRestoresMinimisedWindowsKeepingTheFrontOne)
{
    BaseWindow back(QStringLiteral("Back")), front(QStringLiteral("Front"));
    ASSERT_TRUE(bringToFront(&back));
    ASSERT_TRUE(bringToFront(&front));
    back.showMinimized();
    front.showMinimized();
    // Both windows are minimised; bringing all to front restores them, and the window that was in
    // front before becomes the active, front-most one again.
    app::kavelinApp().windowBringAllToFront();
    EXPECT_FALSE(back.isMinimized());
    EXPECT_FALSE(front.isMinimized());
    EXPECT_TRUE(QTest::qWaitForWindowActive(&front));
    EXPECT_EQ(desktop::windowsFrontToBack().value(0), &front);
}
