// The preferences window (each change stored at once and kept by the preferences file), the about window
// (texts, version, icon, one window at a time) and the link label (colours, where a release opens).
#include "DesktopTestEnv.h"
#include "LanguageGuard.h"
#include "TestEnv.h"
#include "UiTestHelpers.h"
#include "app/App.h"
#include "app/Pictures.h"
#include "core/Multilingual.h"
#include "core/Preferences.h"
#include "core/Runtime.h"
#include "desktop/AccessKeys.h"
#include "desktop/Desktop.h"
#include "desktop/Windows.h"
#include "ui/AboutWindow.h"
#include "ui/AppSetup.h"
#include "ui/LinkLabel.h"
#include "ui/MainMenu.h"
#include "ui/MainWindow.h"
#include "ui/PreferencesWindow.h"
#include "ui/ToolBar.h"
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace uitest;

using namespace testsupport;

namespace {

// Updates the menu first so the item's enabled state matches the window now in front, then
// triggers it; a test that skipped the update could act on a state left by an earlier window.
void choose(const char* name)
{
    menuBar()->updateMenu();
    menuBar()->item(QLatin1String(name))->trigger();
}
using core::multilingual::languageText;

// The titles of the Window menu's entries as a menu update leaves them.
QStringList entryTitles()
{
    menuBar()->updateMenu();
    QStringList out;
    for (QAction* a : windowEntries())
        out << a->text();
    return out;
}

// Each test runs against its own preferences file in a fresh folder, with the application's own
// preferences object taken out in SetUp and put back in TearDown; the palette is saved because the
// link label test switches to a dark one.
class Windows : public ::testing::Test {
protected:
    // The resources folder is pointed at the source tree so the language and picture files the
    // windows read are found; the previous folder is kept for TearDown.
    void SetUp() override
    {
        m_resources = core::resourcesFolder();
        core::setResourcesFolder(platform::Item(QStringLiteral(KAVELIN_TREE "/Resources")));
        installUserInterface();
        useEnglishTexts();
        // Passing nullptr hands back the application's current preferences object so it can be
        // restored later; the object made next reads a path with no file behind it, so it starts
        // from its defaults, which the first test relies on (every box ticked, archives row 2).
        m_preferences = app::kavelinApp().replacePreferences(nullptr);
        m_file = freshFolder(QStringLiteral("prefs")) + QStringLiteral("/Preferences");
        app::kavelinApp().replacePreferences(std::make_unique<core::Preferences>(m_file));
        // Saved before any test changes it; TearDown sets it back so the dark palette of the link
        // test does not reach later tests.
        m_palette = QApplication::palette();
        ui::mainWindow().show();
        ASSERT_TRUE(bringToFront(&ui::mainWindow()));
    }
    // Preferences and about windows left open by a failed assertion are deleted so the next test's
    // checks of whether such a window exists start from none; this happens before the original
    // preferences object is put back.
    void TearDown() override
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<ui::PreferencesWindow*>(w) || qobject_cast<ui::AboutWindow*>(w)) delete w;
        QApplication::setPalette(m_palette);
        ui::mainWindow().hide();
        app::kavelinApp().replacePreferences(std::move(m_preferences));
        core::setResourcesFolder(m_resources);
    }

    // Returns nullptr when the menu command created no window or the window could not be brought
    // to the front, so callers can stop with ASSERT_NE instead of acting on a window that is not
    // active.
    ui::PreferencesWindow* openPreferences()
    {
        choose("EditPreferences");
        if (!ui::preferencesWindowExists()) return nullptr;
        ui::PreferencesWindow* w = &ui::preferencesWindow();
        return bringToFront(w) ? w : nullptr;
    }

    // The window may be gone only after close() returns, so this spins for up to 2000 ms until no
    // preferences window exists; false means it was still there when time ran out.
    static bool closed(ui::PreferencesWindow* w)
    {
        w->close();
        return spinUntil([] { return !ui::preferencesWindowExists(); }, 2000);
    }

    // Path of the preferences file in the test's fresh folder; tests read its raw bytes to compare
    // before and after.
    QString m_file;
    // What was opened, as "kind targets".
    QStringList calls;
    ScopedDesktopRecorder m_desktop { [this](const desktop::DesktopCall& c) {
        calls.append(c.kind + QLatin1Char(' ') + c.targets.join(QLatin1Char(',')));
    } };
    LanguageGuard m_language;

private:
    // The application's own preferences object, held while the test's object is in use.
    std::unique_ptr<core::Preferences> m_preferences;
    QPalette m_palette;
    platform::Item m_resources;
};

TEST_F(Windows, PreferencesOpenWithTheStoredValuesAtTheirOwnSizeAndChangeNothing)
{
    core::Preferences& prefs = *app::kavelinApp().preferences();
    // A remembered window size far from the preferences window's own is saved, so the test can see
    // that the window ignores it and that opening writes nothing back.
    prefs.windowMenuWindowWidth = 900;
    prefs.windowMenuWindowHeight = 700;
    prefs.save();
    // The saved bytes are the baseline for the final comparison after the window has opened and
    // closed.
    const QByteArray before = readFile(m_file);

    ui::PreferencesWindow* w = openPreferences();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), languageText("PreferencesTitle"));
    // 600 by 235 although 900 by 700 is stored: the preferences window keeps its own fixed size.
    EXPECT_EQ(w->size(), QSize(600, 235));
    EXPECT_FALSE(desktop::hasMinimizeButton(w));
    EXPECT_FALSE(desktop::hasZoomButton(w));
    // A fresh preferences object: every box ticked, the second way of handling archives chosen.
    for (QCheckBox* box : { w->movePartsToTrashCheck(), w->showFilesAfterCheck(), w->autoQuitCheck(),
             w->soundEffectsCheck(), w->searchForUpdatesCheck() })
        EXPECT_TRUE(box->isChecked()) << box->objectName().toStdString();
    // Four rows; a fresh preferences object selects row 2.
    EXPECT_EQ(w->archivesCombo()->count(), 4);
    EXPECT_EQ(w->archivesCombo()->currentIndex(), 2);
    EXPECT_EQ(w->archivesCombo()->itemText(3), languageText("PreferencesArchives3"));
    // The check box text carries an access key marker, so both sides are compared with that marker
    // and any escaping removed.
    EXPECT_EQ(desktop::withoutAccessKey(w->autoQuitCheck()->text()),
        desktop::literalText(languageText("PreferencesAutoQuit")));
    EXPECT_EQ(w->autoQuitNote()->text(), languageText("PreferencesAutoQuitExplanation"));
    // While open, the preferences window has its own entry in the Window menu.
    EXPECT_TRUE(entryTitles().contains(languageText("PreferencesTitle")));

    // The focus takes its own order, not the one from top to bottom.
    QStringList order;
    // Walks the focus chain from the first box six times, skipping widgets that do not take Tab
    // focus; the do-while moves at least once each step so a widget is never counted twice in a
    // row.
    QWidget* c = w->movePartsToTrashCheck();
    for (int i = 0; i < 6; ++i) {
        order << c->objectName();
        do
            c = c->nextInFocusChain();
        while (!(c->focusPolicy() & Qt::TabFocus));
    }
    EXPECT_EQ(order.join(QLatin1Char(' ')),
        QStringLiteral(
            "movePartsToTrashCheck showFilesAfterCheck autoQuitCheck searchForUpdatesCheck archivesCombo "
            "soundEffectsCheck"));

    // Choosing Preferences again brings the same window forward.
    ASSERT_TRUE(bringToFront(&ui::mainWindow()));
    // The main window is in front at this point, so the command has to raise the existing
    // preferences window rather than find it already active.
    choose("EditPreferences");
    EXPECT_EQ(&ui::preferencesWindow(), w);
    EXPECT_TRUE(QTest::qWaitForWindowActive(w));

    // Close Window acts on the window in front, here the preferences window.
    choose("FileCloseWindow");
    EXPECT_TRUE(spinUntil([] { return !ui::preferencesWindowExists(); }, 2000));
    EXPECT_FALSE(entryTitles().contains(languageText("PreferencesTitle")));
    EXPECT_TRUE(ui::mainWindow().isVisible());
    // Opening and closing left every value and the remembered size as they were.
    prefs.save();
    EXPECT_EQ(readFile(m_file), before);
}

TEST_F(Windows, EachChangeIsStoredAtOnceShownAgainAndKeptByThePreferencesFile)
{
    // Pairs a check box's object name with the preferences field it drives, through a pointer to
    // member, so one loop covers all five booleans.
    struct Case {
        const char* box;
        bool core::Preferences::*field;
    };
    const Case cases[] = {
        { "movePartsToTrashCheck", &core::Preferences::movePartsToTrash },
        { "showFilesAfterCheck", &core::Preferences::showFilesAfter },
        { "autoQuitCheck", &core::Preferences::autoQuit },
        { "soundEffectsCheck", &core::Preferences::soundEffects },
        { "searchForUpdatesCheck", &core::Preferences::searchForUpdates },
    };
    // Each box starts ticked by default, so one click unticks it; the field must be false at once,
    // before the window closes, and a reopened window must show it unticked.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        ui::PreferencesWindow* w = openPreferences();
        ASSERT_NE(w, nullptr);
        auto* box = w->findChild<QCheckBox*>(QLatin1String(c.box));
        ASSERT_NE(box, nullptr);
        // Clicked 8 pixels from the left edge at half height, on the box itself rather than only
        // its text.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        EXPECT_FALSE(app::kavelinApp().preferences()->*c.field);
        ASSERT_TRUE(closed(w));
        w = openPreferences();
        ASSERT_NE(w, nullptr);
        EXPECT_FALSE(w->findChild<QCheckBox*>(QLatin1String(c.box))->isChecked());
        ASSERT_TRUE(closed(w));
    }
    // For each of the four rows the row is picked, stored, and shown again after reopening; the
    // last pass picks row 3, which is what the file check below expects.
    for (int row = 0; row < 4; ++row) {
        ui::PreferencesWindow* w = openPreferences();
        ASSERT_NE(w, nullptr);
        w->archivesCombo()->setFocus();
        // Pick the row with the keyboard as a user would: from the first row, down row times.
        QTest::keyClick(w->archivesCombo(), Qt::Key_Home);
        for (int i = 0; i < row; ++i)
            QTest::keyClick(w->archivesCombo(), Qt::Key_Down);
        // Stored as soon as the row changes, without closing the window.
        EXPECT_EQ(static_cast<qint64>(app::kavelinApp().preferences()->archives), row);
        ASSERT_TRUE(closed(w));
        w = openPreferences();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->archivesCombo()->currentIndex(), row);
        ASSERT_TRUE(closed(w));
    }

    // What the quit writes, a later start reads back.
    ASSERT_TRUE(app::kavelinApp().preferences()->save());
    core::Preferences later(m_file);
    later.load();
    for (const Case& c : cases)
        EXPECT_FALSE(later.*c.field) << c.box;
    // Row 3 from the last pass of the row loop.
    EXPECT_EQ(static_cast<qint64>(later.archives), 3);
}

TEST_F(Windows, AnOpenPreferencesWindowIsNotReloadedAndAValueOutsideTheRowsStaysUntilPicked)
{
    // 7 lies outside the four rows the combo box offers.
    app::kavelinApp().preferences()->archives
        = static_cast<core::ArchivesPreference>(7); // only a damaged file holds this
    ui::PreferencesWindow* w = openPreferences();
    ASSERT_NE(w, nullptr);
    // The combo box shows no row (-1) rather than mapping 7 onto one, and opening the window does
    // not overwrite the stored 7.
    EXPECT_EQ(w->archivesCombo()->currentIndex(), -1);
    EXPECT_EQ(static_cast<qint64>(app::kavelinApp().preferences()->archives), 7);

    // Changed elsewhere (the update window's box) while open: this window does not follow.
    app::kavelinApp().preferences()->searchForUpdates = false;
    // Choosing the command again only raises the open window; its box keeps the value it showed
    // when opened, and that stale box does not write back into the preferences.
    choose("EditPreferences");
    EXPECT_TRUE(w->searchForUpdatesCheck()->isChecked());
    EXPECT_FALSE(app::kavelinApp().preferences()->searchForUpdates);

    // Setting the index from code, not only by the user, is stored at once.
    w->archivesCombo()->setCurrentIndex(1);
    EXPECT_EQ(static_cast<qint64>(app::kavelinApp().preferences()->archives), 1);
}

TEST_F(Windows, AboutShowsTheNameVersionAndTextsOnceAndCloses)
{
    choose("HelpAbout");
    ASSERT_TRUE(ui::aboutWindowExists());
    ui::AboutWindow* w = &ui::aboutWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_TRUE(ui::aboutWindowOpen());
    const QString name = core::appName();
    // The title is the AboutTitle text with the application name filled in, so it must contain
    // that name.
    EXPECT_EQ(w->windowTitle(), core::multilingual::getString(QStringLiteral("AboutTitle"), name));
    EXPECT_TRUE(w->windowTitle().contains(name));
    EXPECT_EQ(w->nameLabel()->text(), name);
    EXPECT_EQ(w->explanationLabel()->text(), languageText("AppExplanation"));
    EXPECT_EQ(w->copyrightLabel()->text(),
        core::multilingual::getString(QStringLiteral("AboutCopyright"), QStringLiteral("3.1")));
    EXPECT_TRUE(w->copyrightLabel()->text().contains(QLatin1String("3.1")));
    EXPECT_EQ(w->makerSiteLink()->text(), ui::ToolBar::makerSiteUrl());
    // A fixed size, like the preferences window.
    EXPECT_EQ(w->size(), QSize(349, 321));
    EXPECT_EQ(desktop::windowKind(w), desktop::WindowKind::ModelessDialog);
    EXPECT_FALSE(desktop::hasMinimizeButton(w));
    EXPECT_FALSE(desktop::hasZoomButton(w));
    // Unlike the preferences window, the about window has no Window menu entry.
    EXPECT_FALSE(entryTitles().contains(w->windowTitle()));

    // The icon at its own size from the canvas's corner.
    const QImage drawn = w->appIconView()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage icon = app::picAppIcon().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(icon.isNull());
    ASSERT_EQ(drawn.size(), icon.size());
    int opaque = 0, differing = 0;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x) {
            // Only fully opaque icon pixels are compared, since partly transparent ones blend with
            // whatever is drawn under them.
            if (qAlpha(icon.pixel(x, y)) != 255) continue;
            ++opaque;
            differing += drawn.pixel(x, y) != icon.pixel(x, y);
        }
    // More than 1000 opaque pixels makes sure the comparison did not pass on an icon with almost
    // nothing in it.
    EXPECT_GT(opaque, 1000);
    EXPECT_EQ(differing, 0);

    // A second About brings the same window forward; Close Window closes it and nothing else.
    ASSERT_TRUE(bringToFront(&ui::mainWindow()));
    choose("HelpAbout");
    EXPECT_EQ(&ui::aboutWindow(), w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    // Close Window closes only the about window; the main window stays visible and aboutWindowOpen
    // reports false afterwards.
    choose("FileCloseWindow");
    EXPECT_TRUE(spinUntil([] { return !ui::aboutWindowExists(); }, 2000));
    EXPECT_FALSE(ui::aboutWindowOpen());
    EXPECT_TRUE(ui::mainWindow().isVisible());
}

TEST_F(Windows, AboutOpensWithEmptyLinesWhenTheLanguageLacksItsKeys)
{
    // For the rest of this test the language in effect lacks the about window's keys.
    LanguageGuard none({}, {});
    // Asked for directly, without the menu command, the about window is still created and shown.
    ui::AboutWindow* w = &ui::aboutWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_EQ(w->explanationLabel()->text(), QString());
    EXPECT_EQ(w->copyrightLabel()->text(), QString());
    // The name comes from the application, not from the language, so it stays filled.
    EXPECT_EQ(w->nameLabel()->text(), core::appName());
}

// The windows do not adapt to their texts: each text of both language files must fit its control.
TEST_F(Windows, EveryLanguageFitsTheFixedLayouts)
{
    // The two shipped language files, loaded one after the other.
    for (const char* language : { "01 en", "02 de" }) {
        SCOPED_TRACE(language);
        loadShippedLanguage(language);
        ASSERT_FALSE(core::multilingual::getString(QStringLiteral("AboutCopyright")).isEmpty());
        // Built directly and not shown: the preferences window's controls have fixed geometry, so
        // each control's width is already the one the user sees, and a size hint larger than it
        // means a clipped text.
        auto prefs = std::make_unique<ui::PreferencesWindow>();
        for (QCheckBox* box : prefs->findChildren<QCheckBox*>())
            EXPECT_LE(box->sizeHint().width(), box->width()) << box->text().toStdString();
        for (QLabel* label : { prefs->archivesLabel(), prefs->autoQuitNote() }) {
            EXPECT_LE(label->sizeHint().width(), label->width()) << label->text().toStdString();
            EXPECT_LE(label->sizeHint().height(), label->height()) << label->text().toStdString();
        }
        EXPECT_LE(prefs->archivesCombo()->sizeHint().width(), prefs->archivesCombo()->width());

        // The about window is shown and exposed before measuring, so its labels have the geometry
        // they take on screen.
        auto about = std::make_unique<ui::AboutWindow>();
        about->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(about.get()));
        // Word-wrapped labels: heightForWidth at the label's own width is the height the wrapped
        // text needs, which must not exceed the label's height.
        for (QLabel* label : { about->explanationLabel(), about->copyrightLabel() })
            EXPECT_LE(label->heightForWidth(label->width()), label->height()) << label->text().toStdString();
        EXPECT_LE(about->nameLabel()->sizeHint().width(), about->nameLabel()->width());
        // The link label is measured by its font: one line must fit its height and the advance of
        // its whole text its width.
        EXPECT_LE(QFontMetrics(about->makerSiteLink()->font()).height(), about->makerSiteLink()->height());
        EXPECT_LE(
            QFontMetrics(about->makerSiteLink()->font()).horizontalAdvance(about->makerSiteLink()->text()),
            about->makerSiteLink()->width());
    }
}

// The mouse over a link label, as the desktop would send it.
void mouse(QWidget* w, QEvent::Type type, QPoint p)
{
    // Buttons held after the event: none after a release, the left button otherwise, so a move
    // counts as a drag with the button down.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    // The button that caused the event: none for a move, the left one for a press or release; the
    // global position is mapped from the same point so both agree.
    QMouseEvent e(
        type, p, w->mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, {});
    // sendEvent delivers at once, so the colour can be checked right after each call.
    QApplication::sendEvent(w, &e);
}

TEST_F(Windows, ALinkLabelOpensItsAddressOnlyWhenReleasedInside)
{
    ui::LinkLabel link;
    // The address contains a space, which must reach the desktop encoded as %20.
    link.setText(QStringLiteral("https://www.example.org/a b"));
    // 100 by 14: as the cases show, (99,13) opens the address but a release at x 0 or y 0 does
    // not, and x 100 lies past the label's last column.
    link.resize(100, 14);
    const QColor normal(0x00, 0x00, 0xFF), hover(0x54, 0xB0, 0xFF), pressed(0xFF, 0x00, 0x00);
    EXPECT_EQ(link.textColor(), normal);
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);

    // One mouse event, where it happens, and the colour the label must show right after it.
    struct Step {
        QEvent::Type type;
        QPoint at;
        QColor after;
    };
    // Each case lists its steps and how many times the address must be opened.
    const struct {
        const char* name;
        QList<Step> steps;
        int opened;
    } cases[] = {
        { "click inside",
            { { QEvent::MouseButtonPress, { 50, 7 }, pressed },
                { QEvent::MouseButtonRelease, { 50, 7 }, normal } },
            1 },
        { "out and back in",
            { { QEvent::MouseButtonPress, { 50, 7 }, pressed }, { QEvent::MouseMove, { 150, 7 }, normal },
                { QEvent::MouseMove, { 99, 13 }, pressed },
                { QEvent::MouseButtonRelease, { 99, 13 }, normal } },
            1 },
        { "released outside",
            { { QEvent::MouseButtonPress, { 50, 7 }, pressed }, { QEvent::MouseMove, { -3, 7 }, normal },
                { QEvent::MouseButtonRelease, { -3, 7 }, normal } },
            0 },
        { "left column",
            { { QEvent::MouseButtonPress, { 0, 7 }, pressed },
                { QEvent::MouseButtonRelease, { 0, 7 }, normal } },
            0 },
        { "top row",
            { { QEvent::MouseButtonPress, { 50, 0 }, pressed },
                { QEvent::MouseButtonRelease, { 50, 0 }, normal } },
            0 },
        { "right edge",
            { { QEvent::MouseButtonPress, { 100, 7 }, pressed },
                { QEvent::MouseButtonRelease, { 100, 7 }, normal } },
            0 },
    };
    // calls is cleared per case so each case counts only its own openings.
    for (const auto& c : cases) {
        calls.clear();
        for (const Step& s : c.steps) {
            mouse(&link, s.type, s.at);
            EXPECT_EQ(link.textColor(), s.after) << c.name;
        }
        EXPECT_EQ(calls.size(), c.opened) << c.name;
        if (c.opened) {
            // The address is opened as a url, with the space encoded.
            EXPECT_EQ(calls.value(0), QStringLiteral("url https://www.example.org/a%20b")) << c.name;
        }
    }

    // Hover comes only with the mouse entering; a release inside leaves the normal colour under it.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&link, &enter);
    EXPECT_EQ(link.textColor(), hover);
    mouse(&link, QEvent::MouseButtonPress, { 5, 5 });
    mouse(&link, QEvent::MouseButtonRelease, { 5, 5 });
    EXPECT_EQ(link.textColor(), normal);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&link, &leave);
    EXPECT_EQ(link.textColor(), normal);

    // In dark appearance: lighter colours, red when pressed; the switch itself recolours nothing.
    QPalette dark = QApplication::palette();
    // A dark window background with light text is what the label takes as dark appearance here.
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    QApplication::setPalette(dark);
    // Setting the palette does not recolour the label by itself; it keeps the colour it had until
    // the next event.
    EXPECT_EQ(link.textColor(), normal);
    QApplication::sendEvent(&link, &enter);
    EXPECT_EQ(link.textColor(), QColor(0xFF, 0xFF, 0xFF));
    mouse(&link, QEvent::MouseButtonPress, { 5, 5 });
    EXPECT_EQ(link.textColor(), pressed);
    mouse(&link, QEvent::MouseButtonRelease, { 5, 5 });
    // After a release in dark appearance the label shows its dark normal colour, the same value as
    // the light appearance's hover colour.
    EXPECT_EQ(link.textColor(), QColor(0x54, 0xB0, 0xFF));

    // Only web addresses are opened.
    calls.clear();
    // A file address, a script address and an empty text are each pressed and released inside;
    // none of them may reach the desktop.
    for (const char* address : { "file:///etc/passwd", "javascript:alert(1)", "" }) {
        link.setText(QLatin1String(address));
        mouse(&link, QEvent::MouseButtonPress, { 5, 5 });
        mouse(&link, QEvent::MouseButtonRelease, { 5, 5 });
    }
    EXPECT_TRUE(calls.isEmpty()) << calls.join(QLatin1Char(';')).toStdString();
}

} // namespace
