// The operations list of the main window: rows with their bars, the operations count in the status line,
// the stop buttons, the painting in both appearances, and the 64-bit progress bar.
#include "LanguageGuard.h"
#include "UiTestHelpers.h"
#include "app/App.h"
#include "app/Pictures.h"
#include "core/Multilingual.h"
#include "core/Runtime.h"
#include "engine/Task.h"
#include "ui/MainWindow.h"
#include "ui/OperationsListWidget.h"
#include "ui/ProgressBar.h"
#include <QHelpEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QTest>
#include <QToolTip>
#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace uitest;

namespace {

// A row's picture as the list paints it, 32 x 33 over the row's background.
QImage iconOver(const QPixmap& picture, const QColor& background)
{
    // The 32 x 33 size matches the room the list paints a row's picture into, so the result can be
    // laid pixel by pixel over the rendered list with sameBlock.
    QImage img(32, 33, QImage::Format_ARGB32);
    img.fill(background);
    QPainter p(&img);
    // The picture is stretched to exactly 32 x 33 without keeping its aspect ratio, with smooth
    // scaling; small smoothing differences from the list's own drawing are left to sameBlock's
    // tolerance.
    p.drawPixmap(0, 0, picture.scaled(QSize(32, 33), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return img;
}

QLabel* statusLine(ui::MainWindow& w)
{
    // Looked up by object name, so this gives null for a window without such a label; the tests
    // assert it before reading its text.
    return w.findChild<QLabel*>(QStringLiteral("statusLine"));
}

QWidget* barOf(const engine::TaskStatus& row)
{
    // The row holds its bar through an interface; the cast gives null if that object is not a
    // widget, which the tests assert against before using it.
    return dynamic_cast<QWidget*>(row.bar.get());
}

QStringList names(const ui::OperationsListWidget& list)
{
    // Names come back in the list's own order, so a comparison also checks that removing a row
    // kept the others in sequence.
    QStringList out;
    for (const auto& row : list.info)
        out.append(row->name);
    return out;
}

// Colours compared with room for the smoothing of scaled pictures and for blending.
bool similar(const QColor& a, const QColor& b, int tolerance = 3)
{
    // Only red, green and blue are compared and alpha is ignored. With the default tolerance of 3,
    // 0xF5 against 0xF2 passes and against 0xF1 fails.
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

::testing::AssertionResult colourIs(const QImage& img, QPoint at, const QColor& expected, int tolerance = 3)
{
    // The point must lie inside img; the callers pass points within the rendered list.
    const QColor got = img.pixelColor(at);
    if (similar(got, expected, tolerance)) return ::testing::AssertionSuccess();
    // The failure names the point and both colours as #rrggbb, so a failed expectation says where
    // and by how much.
    return ::testing::AssertionFailure()
        << "at (" << at.x() << ", " << at.y() << ") " << got.name().toStdString() << " instead of "
        << expected.name().toStdString();
}

// The part of img at `at` the size of expected is expected, pixel by pixel within tolerance.
::testing::AssertionResult sameBlock(const QImage& img, QPoint at, const QImage& expected, int tolerance = 2)
{
    // Offsets run over expected's size from `at`, so expected must fit inside img from there. The
    // loop stops at the first pixel outside tolerance and returns that failure, naming only the
    // first mismatch.
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            if (auto same = colourIs(img, at + QPoint(x, y), expected.pixelColor(x, y), tolerance); !same)
                return same;
    return ::testing::AssertionSuccess();
}

class OperationsListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: the interface exists first, then the pictures come from the build
        // tree's resources, then English texts make the status line read "0 operations". Only then
        // is the window sized and shown, and the test waits until it is exposed and laid out so
        // widths are final.
        uitest::installUserInterface();
        core::setResourcesFolder(platform::Item(QStringLiteral(KAVELIN_TREE "/Resources")));
        useEnglishTexts();
        // At 750 x 350 the list is tall enough for the painting test's four slots, which asserts a
        // height over 200.
        ui::mainWindow().resize(750, 350);
        ui::mainWindow().showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&ui::mainWindow()));
        ASSERT_TRUE(laidOut());
    }

    void TearDown() override
    {
        // Rows go the way the task engine removes them, on the main thread.
        while (!list().info.isEmpty())
            list().info.last()->closeRow();
        // The last row gone with only the main window open arms the auto-quit, which would begin the quit
        // two seconds later in whichever test runs then.
        app::kavelinApp().disarmAutoQuit();
        // A hovered stop index left behind would make the next test paint or click a row as
        // hovered; the palette undoes setAppearance and the resources folder goes back to the one
        // captured at construction.
        list().hoveredStop = -1;
        QApplication::setPalette(m_palette);
        core::setResourcesFolder(m_resources);
    }

    static ui::OperationsListWidget& list() { return ui::mainWindow().operationsWidget(); }

    // The list fills the window's width once the window's layout has run.
    static bool laidOut()
    {
        // qWait(0) first lets queued layout events run; then up to 100 waits of 10 ms, about a
        // second, poll until the list is as wide as the window. The result tells whether that
        // width was reached.
        QTest::qWait(0);
        for (int i = 0; i < 100 && list().width() != ui::mainWindow().width(); ++i)
            QTest::qWait(10);
        return list().width() == ui::mainWindow().width();
    }

    std::shared_ptr<engine::TaskStatus> addRow(const QString& name, qint64 maximum = 100, qint64 value = 0,
        const std::shared_ptr<engine::Task>& thread = std::make_shared<engine::Task>())
    {
        // Each call gets a fresh Task by default, so every row has its own stop flag; the status
        // text is "status of " plus the name, and the icon is always Cut.
        return list().addInfo(
            name, maximum, value, QStringLiteral("status of ") + name, engine::RowIcon::Cut, thread);
    }

    // Pointer events as the window system delivers them, in the list's coordinates.
    static void moveTo(QPoint p)
    {
        // The move goes to the window's handle at the point mapped from list to window
        // coordinates, so it travels the window system's path into the list rather than being sent
        // to the widget directly.
        QTest::mouseMove(ui::mainWindow().windowHandle(), list().mapTo(&ui::mainWindow(), p));
    }
    static void clickAt(QPoint p, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(ui::mainWindow().windowHandle(), button, {}, list().mapTo(&ui::mainWindow(), p));
    }

    static QImage render()
    {
        // Magenta marks any pixel the list leaves unpainted, which then fails every colour check.
        // Rendering also runs the paint that places the bars.
        QImage img(list().size(), QImage::Format_ARGB32);
        img.fill(Qt::magenta);
        list().render(&img);
        return img;
    }

    LanguageGuard m_language;
    // These members are captured when the fixture is built, before SetUp changes resources or
    // TearDown's palette restore is needed.
    platform::Item m_resources = core::resourcesFolder();
    QPalette m_palette = QApplication::palette();
};

TEST_F(OperationsListTest, AddedRowsKeepTheirTextsAndGetABarPlacedInTheWindow)
{
    // The shared task lets the test check that the row's weak link leads back to this exact task.
    auto thread = std::make_shared<engine::Task>();
    // A maximum of 0 makes a busy bar; the second row's 5,000,000,000 lies beyond int, so the row
    // and its bar must keep 64-bit numbers.
    auto a = addRow(QStringLiteral("a.bin"), 0, 0, thread);
    auto b = addRow(QStringLiteral("b.bin"), 5'000'000'000, 1'250'000'000);

    ASSERT_EQ(list().info.size(), 2);
    EXPECT_EQ(list().info.at(0), a);
    EXPECT_EQ(list().info.at(1), b);
    EXPECT_EQ(a->name, QStringLiteral("a.bin"));
    EXPECT_EQ(a->statusText, QStringLiteral("status of a.bin"));
    EXPECT_EQ(a->icon, engine::RowIcon::Cut);
    EXPECT_EQ(a->taskThread.lock(), thread);
    EXPECT_EQ(a->parent, &list());
    EXPECT_EQ(b->barMaximum, 5'000'000'000);
    EXPECT_EQ(b->barValue, 1'250'000'000);
    EXPECT_EQ(b->bar->barMaximum(), 5'000'000'000);
    EXPECT_EQ(b->bar->barValue(), 1'250'000'000);

    QWidget* barA = barOf(*a);
    QWidget* barB = barOf(*b);
    ASSERT_NE(barA, nullptr);
    ASSERT_NE(barB, nullptr);
    EXPECT_NE(barA, barB);
    for (QWidget* bar : { barA, barB }) {
        EXPECT_EQ(bar->parentWidget(), &list());
        EXPECT_TRUE(bar->isVisible());
        // Every bar starts 45 pixels in and leaves 81 of the window's width, so at 750 wide a bar
        // is 669 wide and 12 high.
        EXPECT_EQ(bar->x(), 45);
        EXPECT_EQ(bar->width(), ui::mainWindow().width() - 81);
        EXPECT_EQ(bar->height(), 12);
        EXPECT_EQ(bar->y(), -57) << "out of sight until a paint places it";
    }

    // The paint places each bar at its slot's top plus 18, with slots 50 apart: row 0 at 18, row 1
    // at 68.
    render();
    EXPECT_EQ(barA->y(), 18);
    EXPECT_EQ(barB->y(), 68);

    // The bars follow the window's width.
    const int width = ui::mainWindow().width();
    // Widening by 100 must widen both bars by 100 while x stays at 45.
    ui::mainWindow().resize(width + 100, ui::mainWindow().height());
    EXPECT_TRUE(laidOut());
    EXPECT_EQ(barA->width(), width + 100 - 81);
    EXPECT_EQ(barB->width(), width + 100 - 81);
    EXPECT_EQ(barB->x(), 45);
}

TEST_F(OperationsListTest, RowsPastTheListsBottomAreNotDrawnAndKeepTheirBarOutOfSight)
{
    // With a list 320 high and 50-pixel slots this is 6: slot 6 starts at 300, inside the list,
    // and slot 7 at 350, outside it.
    const int lastSlot
        = list().height() / ui::OperationsListWidget::SlotHeight; // the last slot that starts inside
    // lastSlot + 2 rows are added, so the last one lies wholly below the list and its bar must
    // keep y -57 after painting.
    for (int i = 0; i <= lastSlot + 1; ++i)
        addRow(QStringLiteral("row %1").arg(i));
    render();
    EXPECT_EQ(barOf(*list().info.at(lastSlot))->y(), lastSlot * 50 + 18);
    EXPECT_EQ(barOf(*list().info.at(lastSlot + 1))->y(), -57);
}

TEST_F(OperationsListTest, StatusLineCountsTheOperations)
{
    QLabel* status = statusLine(ui::mainWindow());
    ASSERT_NE(status, nullptr);
    // Cases rise in count, so the loop only ever adds rows. With no rows nothing calls addInfo, so
    // the zero case asks for the status explicitly; one row uses the singular.
    const struct {
        int rows;
        const char* text;
    } cases[] = { { 0, "0 operations" }, { 1, "1 operation" }, { 3, "3 operations" } };
    for (const auto& c : cases) {
        while (list().info.size() < c.rows)
            addRow(QStringLiteral("x"));
        if (c.rows == 0) list().updateStatus();
        EXPECT_EQ(status->text(), QString::fromUtf8(c.text)) << c.rows;
    }
}

TEST_F(OperationsListTest, StatusLineShowsNoOperationsFromTheWindowsOpening)
{
    // A main window of the test's own; the menu bar stays with the program's window.
    QPointer<QMenuBar> menu = app::kavelinApp().menuBar();
    // Showing a window of the test's own may change whether the main window counts as open, so the
    // flag and the menu bar are both put back afterwards.
    const bool wasOpen = app::kavelinApp().mainWindowOpen();
    app::kavelinApp().setMenuBar(nullptr);
    {
        ui::MainWindow w;
        ASSERT_NE(statusLine(w), nullptr);
        // The label stays empty until the window is shown and counts its rows.
        EXPECT_TRUE(statusLine(w)->text().isEmpty());
        w.show();
        EXPECT_EQ(statusLine(w)->text(), QStringLiteral("0 operations"));
        // A row with no task and no icon still counts toward the status line.
        w.operationsWidget().addInfo(QStringLiteral("x"), 0, 0, QString(), engine::RowIcon::None, nullptr);
        EXPECT_EQ(statusLine(w)->text(), QStringLiteral("1 operation"));
    }
    app::kavelinApp().setMenuBar(menu);
    app::kavelinApp().setMainWindowOpen(wasOpen);
}

TEST_F(OperationsListTest, RemovingTheMiddleRowKeepsTheOrderAndMovesTheRestUp)
{
    addRow(QStringLiteral("first"));
    auto middle = addRow(QStringLiteral("middle"));
    auto last = addRow(QStringLiteral("last"));
    render();
    QWidget* middleBar = barOf(*middle);
    // Before the removal the third row sits in slot 2, at 2 * 50 + 18.
    ASSERT_EQ(barOf(*last)->y(), 118);

    // Closing the row removes it from the list, updates the count and takes its bar out of the
    // window; the next paint moves the last row up to 68.
    middle->closeRow();

    EXPECT_EQ(names(list()), (QStringList { QStringLiteral("first"), QStringLiteral("last") }));
    EXPECT_EQ(statusLine(ui::mainWindow())->text(), QStringLiteral("2 operations"));
    EXPECT_FALSE(middleBar->isVisible());
    EXPECT_EQ(middleBar->parentWidget(), nullptr) << "the closed bar is out of the window";
    render();
    EXPECT_EQ(barOf(*last)->y(), 68);
}

TEST_F(OperationsListTest, StopAreaIsTheOpenSquareBesideEachRowsBar)
{
    addRow(QStringLiteral("zero"));
    addRow(QStringLiteral("one"));
    // The stop square of a row spans x from w - 29 to w - 16 and y from 20 to 33 below the slot's
    // top; the cases probe one pixel outside and on each edge of row 1's square, which starts at
    // 50.
    const int w = list().width();
    // Each point follows a hit on row 0, so a miss also shows that every move starts afresh.
    const struct {
        int x;
        int y;
        qint64 hovered;
    } cases[] = {
        { w - 30, 50 + 25, -1 },
        { w - 15, 50 + 25, -1 },
        { w - 22, 50 + 19, -1 },
        { w - 22, 50 + 34, -1 },
        { w - 29, 50 + 20, 1 },
        { w - 16, 50 + 33, 1 },
        { w - 22, 50 + 26, 1 },
        { w - 22, 19 + 1, 0 },
        { w - 22, 150 + 26, -1 }, // the empty slot after the last row
        { 20, 25, -1 },
    };
    for (const auto& c : cases) {
        // Each case begins hovering row 0's button, checked by the assertion, so a -1 result
        // proves the new move cleared the old index.
        list().hoveredStop = 0;
        moveTo({ w - 22, 26 });
        ASSERT_EQ(list().hoveredStop, 0);
        moveTo({ c.x, c.y });
        EXPECT_EQ(list().hoveredStop, c.hovered) << c.x - w << ", " << c.y;
    }
}

TEST_F(OperationsListTest, EveryMoveInsideAStopButtonRepaintsTheList)
{
    addRow(QStringLiteral("zero"));
    // Letting the paints queued by the new row run first keeps them from counting as paints caused
    // by the moves.
    QTest::qWait(50);
    // The filter only counts paint events and returns false, so the list still paints normally.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint) ++paints;
            return false;
        }
    } counter;
    list().installEventFilter(&counter);
    const int w = list().width();
    // The first point enters row 0's button, the second moves within it; each must bring a paint
    // within five seconds.
    for (QPoint p : { QPoint(w - 22, 26), QPoint(w - 21, 27) }) {
        const int before = counter.paints;
        moveTo(p);
        EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > before; }, 5000)) << p.x() - w;
    }
    list().removeEventFilter(&counter);
}

TEST_F(OperationsListTest, AClickCancelsOnlyTheTaskOfTheHoveredRow)
{
    auto zero = std::make_shared<engine::Task>();
    auto one = std::make_shared<engine::Task>();
    addRow(QStringLiteral("zero"), 100, 0, zero);
    addRow(QStringLiteral("one"), 100, 0, one);
    const int w = list().width();

    // Away from every button, nothing is cancelled.
    moveTo({ w - 22, 45 });
    clickAt({ w - 22, 45 });
    // A stale index past the end is ignored.
    list().hoveredStop = 7;
    clickAt({ w - 22, 45 });
    // The right button leaves the task alone.
    moveTo({ w - 22, 76 });
    // The move to y 76 hovers row 1, so only the button used keeps its task running here.
    clickAt({ w - 22, 76 }, Qt::RightButton);
    EXPECT_FALSE(zero->stop.load());
    EXPECT_FALSE(one->stop.load());

    // A left click on the hovered button sets only that row's task's stop flag.
    clickAt({ w - 22, 76 });
    EXPECT_FALSE(zero->stop.load());
    EXPECT_TRUE(one->stop.load());
    EXPECT_EQ(list().hoveredStop, 1) << "a click does not change the hovered row";
}

TEST_F(OperationsListTest, PaintsTheRowsInTheCurrentAppearance)
{
    // A null picture means the picture resources were not built, and every comparison below would
    // be meaningless.
    ASSERT_FALSE(app::picCancel().isNull()) << "build the kavelin_resources target";
    addRow(QStringLiteral("zero"));
    addRow(QStringLiteral("one"));
    // Row 1 is hovered, so its stop is painted with the pressed picture while row 0 keeps the
    // plain one.
    list().hoveredStop = 1;
    const int w = list().width();
    ASSERT_GT(list().height(), 200);
    // A point on the stop picture's disc, clear of its cross, and the same point of the picture.
    const QPoint disc(w - 30 + 8, 19 + 3);
    auto discOf
        = [](const QPixmap& pic) { return pic.toImage().pixelColor(pic.width() / 2, pic.height() * 3 / 16); };

    // In the light appearance slots alternate white and exactly 0xF5F5F5 (tolerance 0), including
    // the empty slot 3 at y 155.
    setAppearance(LightWindow, Qt::black);
    QImage img = render();
    EXPECT_TRUE(colourIs(img, { w - 5, 5 }, Qt::white));
    EXPECT_TRUE(colourIs(img, { w - 5, 55 }, QColor(0xF5, 0xF5, 0xF5), 0));
    EXPECT_TRUE(colourIs(img, { w - 5, 105 }, Qt::white));
    EXPECT_TRUE(colourIs(img, { w - 5, 155 }, QColor(0xF5, 0xF5, 0xF5), 0))
        << "empty slots keep their stripe";
    EXPECT_TRUE(sameBlock(img, { 7, 9 }, iconOver(app::picToolCut(), Qt::white)));
    EXPECT_TRUE(sameBlock(img, { 7, 59 }, iconOver(app::picToolCut(), QColor(0xF5, 0xF5, 0xF5))));
    EXPECT_TRUE(colourIs(img, disc, discOf(app::picCancel()), 8));
    EXPECT_TRUE(colourIs(img, disc + QPoint(0, 50), discOf(app::picCancelPressed()), 8));

    const QColor window(0x20, 0x30, 0x40);
    // In a dark appearance odd slots darken the window colour by 204/255: 0x20, 0x30, 0x40 become
    // 25, 38, 51 after integer division, allowed 2 either way.
    setAppearance(window, Qt::white);
    img = render();
    EXPECT_TRUE(colourIs(img, { w - 5, 5 }, window));
    EXPECT_TRUE(
        colourIs(img, { w - 5, 55 }, QColor(0x20 * 204 / 255, 0x30 * 204 / 255, 0x40 * 204 / 255), 2));
    // If the white and the dark picture looked the same over this background, the next check could
    // not tell which one was drawn.
    ASSERT_NE(iconOver(app::picToolCutWhite(), window), iconOver(app::picToolCut(), window));
    EXPECT_TRUE(sameBlock(img, { 7, 9 }, iconOver(app::picToolCutWhite(), window)));
    EXPECT_TRUE(colourIs(img, disc, discOf(app::picCancelWhite()), 8));
    EXPECT_TRUE(colourIs(img, disc + QPoint(0, 50), discOf(app::picCancelPressedWhite()), 8));
}

TEST_F(OperationsListTest, ALongNameLosesItsMiddleAndStaysClearOfTheStopPicture)
{
    setAppearance(LightWindow, Qt::black);
    // "Holiday " plus 30 copies of a 17-character phrase plus "final cut.mkv" gives 531
    // characters, far wider than any row.
    const QString name = QStringLiteral("Holiday ") + QStringLiteral("and more holiday ").repeated(30)
        + QStringLiteral("final cut.mkv");
    addRow(name);
    for (const int width : { 500, 750, 1400 }) {
        for (const qreal ratio : { 1.0, 2.0 }) {
            ui::mainWindow().resize(width, 350);
            ASSERT_TRUE(laidOut());
            const int w = list().width();
            // The image is ratio times the list's size with that device pixel ratio, so at 2.0 the
            // list paints as on a high-density screen.
            QImage img(list().size() * ratio, QImage::Format_ARGB32);
            img.setDevicePixelRatio(ratio);
            img.fill(Qt::magenta);
            list().render(&img);

            // The name's line, above the stop picture (y 19) and the bar (y 18): its rightmost ink.
            int right = -1;
            // Only lines above 17 are scanned, clear of the bar at 18 and the stop picture at 19,
            // and from x 45 on; any pixel darker than mid grey counts as the name's ink on the
            // white row.
            for (int y = 0; y < int(17 * ratio); ++y)
                for (int x = int(45 * ratio); x < img.width(); ++x)
                    if (qGray(img.pixel(x, y)) < 128) right = std::max(right, x);
            const std::string at = std::to_string(width) + " at " + std::to_string(ratio) + "x";
            // right is in device pixels, so it is divided by the ratio. The ink must end before w
            // - 30, where the stop picture starts, yet past w - 56.
            EXPECT_LT(right / ratio, w - 30) << at << ": the stop picture starts at " << w - 30;
            // Shortened, not cut off early: it still fills its room up to the end of its bar.
            EXPECT_GT(right / ratio, w - 36 - 20) << at;
        }
    }
    EXPECT_EQ(list().info.first()->name, name) << "only the drawing is shortened";
}

TEST_F(OperationsListTest, TheStopPictureNamesItsCommandInATip)
{
    addRow(QStringLiteral("zero"));
    addRow(QStringLiteral("one"));
    const int w = list().width();
    // A tooltip help event goes straight to the list at p, with its global position; the lambda
    // waits up to 500 ms for a visible tip and returns its text, or an empty string if none shows.
    const auto tipAt = [](QPoint p) {
        QHelpEvent help(QEvent::ToolTip, p, list().mapToGlobal(p));
        QApplication::sendEvent(&list(), &help);
        return QTest::qWaitFor([] { return QToolTip::isVisible(); }, 500) ? QToolTip::text() : QString();
    };
    const struct {
        const char* language;
        const char* tip;
    } cases[] = { { "01 en", "Stop" }, { "02 de", "Stoppen" } };
    for (const auto& c : cases) {
        // The tip's text is looked up after each language load, so the same point gives the
        // English and then the German word.
        loadShippedLanguage(c.language);
        EXPECT_EQ(tipAt({ w - 22, 50 + 26 }).toStdString(), c.tip) << c.language;
    }
    // Elsewhere in the list there is nothing to name, and a tip still showing goes.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Both points lie outside every stop button: the name's area of row 0 and the empty
            // slot 3. Polling for two seconds allows a tip still showing from the last case to
            // close.
            return tipAt({ 60, 26 }).isEmpty() && tipAt({ w - 22, 150 + 26 }).isEmpty();
        },
        2000));
}

TEST(ProgressBar, KeepsSixtyFourBitNumbersAndQtsRules)
{
    ui::ProgressBar bar;
    EXPECT_EQ(bar.barMaximum(), 0);
    EXPECT_EQ(bar.barValue(), 0);
    // Ten billion exceeds INT_MAX, which is what Qt's own int value and maximum can hold.
    const qint64 big = 10'000'000'000;
    const struct {
        const char* step;
        bool maximum; // else value
        qint64 set;
        qint64 expectMaximum;
        qint64 expectValue;
    } steps[] = {
        { "a busy bar takes any value", false, 7, 0, 7 },
        { "a maximum above the value keeps it", true, 100, 100, 7 },
        { "value beyond the maximum ignored", false, 101, 100, 7 },
        { "negative value ignored", false, -1, 100, 7 },
        { "maximum above INT_MAX", true, big, big, 7 },
        { "value above INT_MAX", false, big - 1, big, big - 1 },
        { "value at the maximum", false, big, big, big },
        { "value beyond a 64-bit maximum ignored", false, big + 1, big, big },
        { "a maximum below the value empties the bar", true, big / 2, big / 2, -1 },
        { "value back in range", false, 3, big / 2, 3 },
        { "a negative maximum makes a busy, empty bar", true, -5, 0, -1 },
    };
    // Each step runs on the state the previous one left. After maximum 5,000,000,000 with value
    // 10,000,000,000, the value becomes -1, Qt's empty bar, and the value 3 is then accepted.
    for (const auto& s : steps) {
        if (s.maximum)
            bar.setMaximum(s.set);
        else
            bar.setValue(s.set);
        EXPECT_EQ(bar.barMaximum(), s.expectMaximum) << s.step;
        EXPECT_EQ(bar.barValue(), s.expectValue) << s.step;
        // What Qt draws stays in proportion.
        EXPECT_EQ(bar.minimum(), 0) << s.step;
        if (s.expectValue == -1) {
            EXPECT_EQ(bar.value(), -1) << s.step;
        }
        // Qt's int numbers are a scaled copy of the 64-bit ones, so only the proportion is
        // compared, to within 1e-8.
        if (s.expectMaximum > 0 && s.expectValue >= 0) {
            EXPECT_NEAR(
                double(bar.value()) / bar.maximum(), double(s.expectValue) / double(s.expectMaximum), 1e-8)
                << s.step;
        }
    }
    // The last step left a negative maximum, held as 0, which makes Qt show a busy bar.
    EXPECT_EQ(bar.maximum(), 0);

    bar.setMaximum(INT_MAX);
    // INT_MAX still fits Qt's int, so no scaling is needed.
    EXPECT_EQ(bar.scale(), 1);
    bar.setValue(INT_MAX);
    EXPECT_EQ(bar.value(), INT_MAX);
    bar.setMaximum(qint64(INT_MAX) + 1);
    // One more than INT_MAX no longer fits, so the numbers are halved for Qt, while the 64-bit
    // value stays INT_MAX.
    EXPECT_EQ(bar.scale(), 2);
    EXPECT_EQ(bar.barValue(), INT_MAX);
}

TEST(ProgressBar, CloseTakesTheBarOutOfItsWindow)
{
    QWidget window;
    auto* bar = new ui::ProgressBar(&window);
    window.show();
    ASSERT_TRUE(bar->isVisible());
    bar->close();
    EXPECT_FALSE(bar->isVisible());
    // close also drops the parent, so the bar is out of the window's children.
    EXPECT_EQ(bar->parentWidget(), nullptr);
    EXPECT_FALSE(window.findChildren<ui::ProgressBar*>().contains(bar));
    // Once detached the window no longer owns the bar, so the test deletes it itself.
    delete bar; // its row's part
}

} // namespace
