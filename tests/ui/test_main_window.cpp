// The main window: the quit question, dropped files, the File menu's choosers, the toolbar in both
// appearances, the footer and the status line, the Hide Toolbar command and the remembered size.
#include "FakeApp.h"
#include "RequestHarness.h"
#include "UiTestHelpers.h"
#include "app/App.h"
#include "app/Pictures.h"
#include "core/Runtime.h"
#include "desktop/Desktop.h"
#include "desktop/Windows.h"
#include "engine/Task.h"
#include "ui/AppSetup.h"
#include "ui/MainMenu.h"
#include "ui/MainWindow.h"
#include "ui/OperationsListWidget.h"
#include "ui/ToolBar.h"
#include <QComboBox>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QMimeData>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWidgetAction>
#include <algorithm>
#include <gtest/gtest.h>

using namespace uitest;

using core::multilingual::languageText;

using namespace testsupport;

namespace {

// The recording fake, which also notes whether a file or a folder chooser was asked for.
class ChooserDialogs : public desktop::RecordingDialogs {
public:
    // Cleared by forget() together with the base's records, and compared whole, so a command that
    // asks twice shows up as two entries.
    QStringList kinds; // "files" or "folder", in the order asked
    // Called only by openFiles, before the recorded answer is taken; chooseFolder has no such
    // hook. Left null, nothing runs.
    std::function<void()> whileOpen; // what happens while a file chooser is open
    // Notes the kind first, so the kind is on record even when whileOpen changes things, then
    // leaves the answer to the recording base.
    QStringList openFiles(const desktop::FileRequest& r) override
    {
        kinds.append(QStringLiteral("files"));
        if (whileOpen) whileOpen();
        return RecordingDialogs::openFiles(r);
    }
    // Like openFiles but without the whileOpen hook, so only file choosers can have something
    // happen while open.
    QString chooseFolder(const desktop::FileRequest& r) override
    {
        kinds.append(QStringLiteral("folder"));
        return RecordingDialogs::chooseFolder(r);
    }
    // Clears what the previous case recorded; the queued fileAnswers and messageAnswers are left
    // as they are, so each case sets its own.
    void forget()
    {
        kinds.clear();
        fileRequests.clear();
        messages.clear();
    }
};

// The list of the one program main window, made by installUserInterface in SetUp; clearRows
// empties it between cases.
ui::OperationsListWidget& list()
{
    return ui::mainWindow().operationsWidget();
}

// A task without an info row still takes a place, as an empty name. For example, tasks with rows
// "y" and none give {"y", ""}, so a stray task still changes the comparison.
QStringList rowNames(const std::vector<std::shared_ptr<engine::Task>>& tasks)
{
    QStringList out;
    for (const auto& t : tasks)
        out.append(t->info ? t->info->name : QString());
    return out;
}

// The patterns inside a filter's parentheses.
QStringList patternsOf(const QString& filter)
{
    // Takes the text between the first '(' and the last ')': "Text (*.a *.b)" gives {"*.a",
    // "*.b"}.
    const qsizetype open = filter.indexOf(QLatin1Char('(')), close = filter.lastIndexOf(QLatin1Char(')'));
    // With no '(', or no ')' after it, the answer is empty, which admits no name.
    if (open < 0 || close < open) return {};
    // SkipEmptyParts keeps doubled spaces from adding an empty pattern.
    return filter.mid(open + 1, close - open - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Draws the icon at the picture's own size and compares pixels, so the check holds whatever sizes
// the icon carries.
bool samePicture(const QIcon& icon, const QPixmap& picture)
{
    // A null picture or icon never matches, so a picture missing from the build cannot pass as
    // equal to another missing one.
    if (picture.isNull() || icon.isNull()) return false;
    // Both sides go to one format first, so the result turns on pixel values rather than on how
    // each image happens to be stored.
    return icon.pixmap(picture.size()).toImage().convertToFormat(QImage::Format_ARGB32)
        == picture.toImage().convertToFormat(QImage::Format_ARGB32);
}

// Each test gets the program's real main window, shown and active, with choosers and messages
// going to the recording fake and started tasks kept instead of run.
class MainWindowTest : public ::testing::Test {
protected:
    // Order matters: the interface must exist before the window is shown, and the dialogs and task
    // starter must be in place before any command runs.
    void SetUp() override
    {
        // The program's menu bar, handlers and windows, as at start-up; installed once per run.
        installUserInterface();
        // An ASSERT here ends SetUp, and the test body is skipped.
        ASSERT_NE(menuBar(), nullptr);
        // The toolbar takes its pictures when the window is made, so the app tree's come first.
        core::setResourcesFolder(platform::Item(QStringLiteral(KAVELIN_TREE "/Resources")));
        // The expected texts in these tests, such as "Hide Toolbar" and "0 operations", are the
        // English ones.
        useEnglishTexts();
        // Takes the program's preferences out and keeps them in m_preferences; TearDown hands them
        // back.
        m_preferences = app::kavelinApp().replacePreferences(nullptr);
        useAppPreferences(false);
        // From here every chooser and message goes to this fixture's recorder; TearDown removes it
        // again.
        desktop::setDialogs(dialogs);
        // Tasks are only collected, never run, so their rows stay in the list and a test can read
        // their inputs and stop flags.
        operations::setTaskStarter([this](const std::shared_ptr<engine::Task>& t) { started.push_back(t); });
        // Shown and then waited for until it is the active window; a desktop that never activates
        // it fails the setup rather than the checks.
        ui::mainWindow().showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&ui::mainWindow()));
        // The status line says its count in the texts loaded when it last changed, which may be an earlier
        // test's language: it is said again in this test's.
        list().updateStatus();
    }

    // Undoes SetUp and whatever the test changed, so the shared main window is left alike for the
    // next test.
    void TearDown() override
    {
        // The starter is cleared before the rows are closed, so nothing closed here can hand a
        // task to this fixture.
        operations::setTaskStarter({});
        desktop::setDialogs(nullptr);
        // Undoes the fixed screen area that the remembered-size test sets.
        desktop::setMainScreenAreaSource({});
        // The palette was captured when the fixture was made, before any test turned the
        // appearance dark.
        QApplication::setPalette(m_palette);
        clearRows();
        started.clear();
        // Shown again in case the Hide Toolbar test, or a failed step of it, left it hidden.
        ui::mainWindow().toolBar().show();
        // Brings the window back out of any maximised or minimised state.
        ui::mainWindow().showNormal();
        // Gives the program back the preferences taken in SetUp.
        app::kavelinApp().replacePreferences(std::move(m_preferences));
        // The folder captured before SetUp pointed resources at the app tree.
        core::setResourcesFolder(m_resources);
        // Takes and drops whatever the app gathered as files to open, so the next test starts
        // without them.
        app::kavelinApp().takeOpenFiles();
        // Rows closed here may have armed the auto-quit: it must not quit the tests that follow.
        app::kavelinApp().disarmAutoQuit();
    }

    // Rows of tasks that never ran go the way the task engine removes them.
    static void clearRows()
    {
        // Closing the last row each time keeps the loop's reads valid as the list shrinks.
        while (!list().info.isEmpty())
            list().info.last()->closeRow();
    }

    // A glue-able series of two parts in folder; answers the first part.
    static platform::Item partSeries(const QString& folder, const QString& name)
    {
        // For example partSeries(f, "x") writes f/x.002 and then f/x.001 and answers f/x.001; the
        // contents do not matter, since the collected tasks never run.
        writeFile(folder + QLatin1Char('/') + name + QStringLiteral(".002"), "tail");
        return platform::Item(writeFile(folder + QLatin1Char('/') + name + QStringLiteral(".001"), "head"));
    }

    // Made afresh for each test, so its records always start empty; shared so setDialogs can hold
    // it.
    std::shared_ptr<ChooserDialogs> dialogs = std::make_shared<ChooserDialogs>();
    // The tasks handed to the starter, in the order they were started.
    std::vector<std::shared_ptr<engine::Task>> started;
    LanguageGuard m_language;

private:
    // Captured when the fixture is built, before SetUp changes the resources folder.
    platform::Item m_resources = core::resourcesFolder();
    // Holds the program's own preferences while the test runs with the ones SetUp arranges.
    std::unique_ptr<core::Preferences> m_preferences;
    // Captured before any test changes the palette; TearDown sets it back.
    QPalette m_palette = QApplication::palette();
};

} // namespace

// Checks onCancelClose: true means the close is refused and the tasks keep running.
TEST_F(MainWindowTest, QuitIsAskedOnlyWhileTasksRunAndStopsThemOnlyWhenConfirmed)
{
    // With no rows the close goes ahead and nothing is asked.
    EXPECT_FALSE(ui::mainWindow().onCancelClose());
    EXPECT_TRUE(dialogs->messages.isEmpty()) << "no question without a task";

    // Each case names its series after its answer ("Cancel.001", "Quit.001"), so the two series do
    // not share files.
    const QString folder = freshFolder(QStringLiteral("quit"));
    const struct {
        const char* answer;
        desktop::MessageAnswer given;
        bool keepsRunning;
    } cases[] = {
        { "Cancel", desktop::MessageAnswer::Cancel, true },
        { "Quit", desktop::MessageAnswer::Action, false },
    };
    for (const auto& c : cases) {
        // Drops the previous case's message, so the count of one below is this case's.
        dialogs->forget();
        // A row of a task made by hand and one of a glue request whose task is held back.
        auto own = std::make_shared<engine::Task>();
        // This row comes from no request, so nothing goes through the task starter.
        list().addInfo(QStringLiteral("own"), 0, 0, QStringLiteral("running"), engine::RowIcon::None, own);
        // The glue request's task reaches the collecting starter: one started task and, with the
        // row made by hand, two rows.
        operations::requests().glueFile(partSeries(folder, QString::fromLatin1(c.answer)));
        ASSERT_EQ(started.size(), 1u);
        ASSERT_EQ(list().info.size(), 2);

        // The single answer for the single question this case expects.
        dialogs->messageAnswers = { c.given };
        // Cancel refuses the close (true); Quit lets it go on (false).
        EXPECT_EQ(ui::mainWindow().onCancelClose(), c.keepsRunning) << c.answer;
        ASSERT_EQ(dialogs->messages.size(), 1) << c.answer;
        const desktop::MessageRequest& m = dialogs->messages.first();
        // The message is attached to the main window rather than shown on its own.
        EXPECT_EQ(m.parent, &ui::mainWindow()) << "a sheet of the main window";
        EXPECT_EQ(m.icon, desktop::MessageIcon::Caution);
        EXPECT_EQ(m.actionButton, QStringLiteral("Quit"));
        EXPECT_EQ(m.cancelButton, QStringLiteral("Cancel"));
        EXPECT_FALSE(m.message.isEmpty());
        EXPECT_EQ(m.message, languageText("MainCancelQuitMessage"));
        EXPECT_FALSE(m.explanation.isEmpty());
        EXPECT_EQ(m.explanation, languageText("MainCancelQuitExplanation"));
        // Stop is set on both tasks only when Quit is chosen, the task made by hand as well as the
        // collected one.
        EXPECT_EQ(own->stop.load(), !c.keepsRunning) << c.answer << ": the task made by hand";
        EXPECT_EQ(started.front()->stop.load(), !c.keepsRunning) << c.answer << ": the held-back glue task";

        // Both are emptied so the next case again sees exactly one started task and two rows.
        clearRows();
        started.clear();
    }
}

// The drop is tried on the list with real drag-enter and drop events.
TEST_F(MainWindowTest, DroppedUrlsBecomeFilesInDragOrderWhenTheFirstIsAFile)
{
    const QString folder = freshFolder(QStringLiteral("drag"));
    const QUrl a = QUrl::fromLocalFile(folder + QStringLiteral("/a.txt"));
    const QUrl b = QUrl::fromLocalFile(folder + QStringLiteral("/b b.txt"));
    const QUrl c = QUrl::fromLocalFile(folder + QStringLiteral("/c.001"));
    const QUrl web(QStringLiteral("https://example.invalid/page"));
    // A file URL with "localhost" as host; its local path is that of a, which is why that case
    // expects a.
    const QUrl viaLocalhost(QStringLiteral("file://localhost") + folder + QStringLiteral("/a.txt"));
    const struct {
        const char* what;
        QList<QUrl> urls;
        Qt::DropAction action;
        QList<QUrl> files; // empty: the drag is refused
    } cases[] = {
        { "three files", { c, a, b }, Qt::CopyAction, { c, a, b } },
        { "a web address between files", { a, web, b }, Qt::MoveAction, { a, b } },
        { "a linked file", { b }, Qt::LinkAction, { b } },
        { "a file named on this machine's host", { viaLocalhost, b }, Qt::CopyAction, { a, b } },
        { "a web address first", { web, a }, Qt::CopyAction, {} },
        { "no address at all", {}, Qt::CopyAction, {} },
    };
    // Only the list takes drops; the toolbar and the status line do not.
    EXPECT_TRUE(list().acceptDrops());
    EXPECT_FALSE(ui::mainWindow().toolBar().acceptDrops());
    EXPECT_FALSE(ui::mainWindow().statusLine().acceptDrops());

    for (const auto& k : cases) {
        QList<platform::ItemList> emitted;
        // Connected for one case and disconnected after it, so emitted holds only this case's
        // signals.
        const auto connection = QObject::connect(&list(), &ui::OperationsListWidget::filesDropped,
            [&](const platform::ItemList& items) { emitted.append(items); });
        QMimeData data;
        data.setUrls(k.urls);
        // Whether the enter event is accepted decides whether the drag is taken; the drop is sent
        // either way.
        QDragEnterEvent enter(QPoint(20, 20), k.action, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&list(), &enter);
        QDropEvent drop(QPointF(20, 20), k.action, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&list(), &drop);
        QObject::disconnect(connection);
        // The requests the drop starts run after it; these files do not exist, so each ends in an error.
        QTest::qWait(20);

        // The enter is accepted exactly when the case expects files: a web address first, or no
        // address, refuses it.
        EXPECT_EQ(enter.isAccepted(), !k.files.isEmpty()) << k.what;
        if (k.files.isEmpty()) {
            EXPECT_TRUE(emitted.isEmpty()) << k.what;
            continue;
        }
        ASSERT_EQ(emitted.size(), 1) << k.what;
        QStringList expected;
        for (const QUrl& u : k.files)
            expected.append(u.toLocalFile());
        // Web addresses are left out, and the rest keep their drag order.
        EXPECT_EQ(pathsOf(emitted.first()), expected) << k.what;
    }
}

TEST_F(MainWindowTest, DroppedPartFilesAreGluedEachInDropOrder)
{
    const QString folder = freshFolder(QStringLiteral("dropglue"));
    // y is made before x and dropped first, so the order checked below is the drop order.
    const platform::Item y = partSeries(folder, QStringLiteral("y"));
    const platform::Item x = partSeries(folder, QStringLiteral("x"));

    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(y.path()), QUrl::fromLocalFile(x.path()) });
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&list(), &enter);
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&list(), &drop);
    // The drop's requests run after it, so the test waits for two started tasks.
    ASSERT_TRUE(spinUntil([&] { return started.size() >= 2; }, 10000));
    // A short extra wait, so that a third start would show up in the comparisons below.
    QTest::qWait(20);

    // Each part file gets its own glue task, named after its series, in drop order.
    EXPECT_EQ(rowNames(started), (QStringList { QStringLiteral("y"), QStringLiteral("x") }));
    EXPECT_EQ(pathsOf(started.at(0)->inputs), QStringList { y.path() });
    EXPECT_EQ(pathsOf(started.at(1)->inputs), QStringList { x.path() });
    EXPECT_EQ(list().info.size(), 2);
    EXPECT_TRUE(dialogs->messages.isEmpty());
}

// A part file together with a plain file is not all parts, so one cut sheet opens for both.
TEST_F(MainWindowTest, DroppedFilesThatAreNotAllPartsMakeOneCutRequest)
{
    const QString folder = freshFolder(QStringLiteral("dropcut"));
    const platform::Item part = partSeries(folder, QStringLiteral("x"));
    const platform::Item plain(writeFile(folder + QStringLiteral("/plain.txt"), "plain"));
    QString title;
    // Records the sheet's heading and presses Escape, which closes it without starting anything.
    SheetAnswerer answer(visibleCutSheet, [&](operations::DialogWindow& s) {
        title = dynamic_cast<operations::CutSheet&>(s).headingText();
        QTest::keyClick(&s, Qt::Key_Escape);
    });
    // Calls the drop handler directly, without the drag events.
    ui::mainWindow().onFilesDropped({ part, plain });
    EXPECT_EQ(answer.shown, 1);
    // The heading gives the count of files, 2 here.
    EXPECT_EQ(title, languageText("CutTitleMultiple", QStringLiteral("2")));
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(list().info.isEmpty());
}

// Each command opens one chooser of its kind; with no answer queued the chooser gives nothing
// back, and the command must end with no sheet, task, row or message.
TEST_F(MainWindowTest, CancelledChooserEndsTheCommandSilently)
{
    const struct {
        const char* command;
        void (ui::MainWindow::*method)();
        const char* kind;
    } cases[] = {
        { "CutFiles", &ui::MainWindow::cutFiles, "files" },
        { "GlueFiles", &ui::MainWindow::glueFiles, "files" },
        { "CompressFiles", &ui::MainWindow::compressFiles, "files" },
        { "CutFolder", &ui::MainWindow::cutFolder, "folder" },
        { "CompressFolder", &ui::MainWindow::compressFolder, "folder" },
    };
    // Both answerers count and close any sheet that does appear, so a wrong sheet fails the check
    // below instead of staying open.
    int sheets = 0;
    SheetAnswerer cuts(visibleCutSheet, [&](operations::DialogWindow& s) { ++sheets, s.reject(); });
    SheetAnswerer compresses(
        visibleCompressSheet, [&](operations::DialogWindow& s) { ++sheets, s.reject(); });
    for (const auto& c : cases) {
        // No fileAnswers are queued, so the chooser gives nothing back, like a cancelled one.
        dialogs->forget();
        (ui::mainWindow().*c.method)();
        // Exactly one chooser, of the kind the command takes.
        EXPECT_EQ(dialogs->kinds, QStringList { QString::fromLatin1(c.kind) }) << c.command;
        ASSERT_EQ(dialogs->fileRequests.size(), 1) << c.command;
        // The chooser is attached to the main window.
        EXPECT_EQ(dialogs->fileRequests.first().parent, &ui::mainWindow()) << c.command;
        EXPECT_TRUE(dialogs->messages.isEmpty()) << c.command;
    }
    EXPECT_EQ(sheets, 0);
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(list().info.isEmpty());
}

// Checks each file chooser's multiple flag and, for Glue, which names its filter admits.
TEST_F(MainWindowTest, FileChoosersAskForWhatTheirRequestTakes)
{
    const struct {
        const char* command;
        void (ui::MainWindow::*method)();
        bool several;
        QStringList admitted; // empty: any file, no filter
        QStringList refused;
    } cases[] = {
        { "CutFiles", &ui::MainWindow::cutFiles, true, {}, {} },
        { "CompressFiles", &ui::MainWindow::compressFiles, true, {}, {} },
        // What a glue takes: the last field three digits (the cutter goes on past .050), or "zip" exactly.
        { "GlueFiles", &ui::MainWindow::glueFiles, false,
            { "movie.000", "movie.001", "movie.050", "movie.051", "movie.999", "a.b.123", "photos.zip" },
            { "X.ZIP", "photos.Zip", "movie.01", "movie.001.part", "movie.txt", "movie.zip.txt", "zip" } },
    };
    for (const auto& c : cases) {
        dialogs->forget();
        (ui::mainWindow().*c.method)();
        // One chooser request per command.
        ASSERT_EQ(dialogs->fileRequests.size(), 1) << c.command;
        const desktop::FileRequest& r = dialogs->fileRequests.first();
        // Cut and Compress allow several files; Glue allows one.
        EXPECT_EQ(r.multiple, c.several) << c.command;
        if (c.admitted.isEmpty()) {
            // Cut and Compress take any file, so they pass no filter at all.
            EXPECT_TRUE(r.nameFilters.isEmpty()) << c.command;
            continue;
        }
        ASSERT_EQ(r.nameFilters.size(), 1) << c.command << ": one filter for both kinds";
        // Matched as the dialog matches them once it is told to heed case.
        const QStringList patterns = patternsOf(r.nameFilters.first());
        const auto admits = [&patterns](const QString& name) {
            return std::any_of(patterns.begin(), patterns.end(), [&name](const QString& p) {
                // fromWildcard matches the whole name and heeds case: "photos.zip" passes, while
                // "X.ZIP", "movie.01" (two digits) and "movie.001.part" (a suffix after the
                // digits) do not.
                return QRegularExpression::fromWildcard(p, Qt::CaseSensitive).match(name).hasMatch();
            });
        };
        for (const QString& name : c.admitted)
            EXPECT_TRUE(admits(name)) << c.command << " " << name.toStdString();
        for (const QString& name : c.refused)
            EXPECT_FALSE(admits(name)) << c.command << " " << name.toStdString();
    }
}

// Opens the real file dialog and reads which names it offers and how wide its filter box is.
TEST_F(MainWindowTest, TheGlueChooserOffersWhatTheGlueTakesUnderAShortName)
{
    const QString folder = freshFolder(QStringLiteral("glue-chooser"));
    // Of these six, only movie.001, movie.002 and photos.zip are expected to be offered: two
    // digits, upper-case ZIP and .txt are refused.
    for (const char* name : { "movie.001", "movie.002", "movie.01", "photos.zip", "X.ZIP", "notes.txt" })
        writeFile(folder + QLatin1Char('/') + QLatin1String(name), "x");
    // TearDown removes the real dialogs again, as it does the fake.
    desktop::setDialogs(nullptr); // the real dialog

    QStringList offered;
    QString filterShown;
    int filterWidth = 0;
    // glueFiles does not return while the modal chooser is open, so this timer, firing inside the
    // chooser's own event loop, does the inspecting.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // Not open yet: the timer keeps polling.
        if (!chooser) return;
        // Stopped at once, so the inspection runs only once.
        poll.stop();
        auto* model = chooser->findChild<QFileSystemModel*>();
        // Without the model or the box nothing is read; the chooser is still closed, and the
        // checks below then fail.
        auto* types = chooser->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        if (model && types) {
            // The spy is made before the folder is set, so the load signal cannot be missed.
            QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
            chooser->setDirectory(folder);
            // The chooser loads its start folder too: only the folder asked for counts.
            const QString wanted = QFileInfo(folder).canonicalFilePath();
            const auto folderLoaded = [&] {
                return std::any_of(loaded.begin(), loaded.end(), [&](const QList<QVariant>& args) {
                    return QFileInfo(args.value(0).toString()).canonicalFilePath() == wanted;
                });
            };
            QDeadlineTimer deadline(10000);
            // Each wait serves events for up to 50 ms; the deadline caps the whole wait at 10 s.
            while (!folderLoaded() && !deadline.hasExpired())
                loaded.wait(50);
            const QModelIndex root = model->index(folder);
            for (int i = 0; i < model->rowCount(root); ++i) {
                const QModelIndex row = model->index(i, 0, root);
                // QFileSystemModel shows names its filter refuses as disabled rather than hiding
                // them, so only the enabled rows count as offered.
                if (model->flags(row) & Qt::ItemIsEnabled) offered << row.data().toString();
            }
            filterShown = types->currentText();
            // Measured from the box's size hint; a short filter name keeps it under 400 pixels.
            filterWidth = types->sizeHint().width();
        }
        // Rejecting ends the modal loop, so glueFiles returns with nothing chosen and nothing
        // starts.
        chooser->reject();
    });
    poll.start();
    ui::mainWindow().glueFiles();

    offered.sort();
    // Sorted first, so the model's row order does not matter.
    EXPECT_EQ(offered.join(QLatin1Char(' ')).toStdString(), "movie.001 movie.002 photos.zip");
    EXPECT_EQ(filterShown, languageText("MainGlueFilesFilter"));
    EXPECT_LT(filterWidth, 400);
    EXPECT_TRUE(started.empty());
}

TEST_F(MainWindowTest, ChosenFilesAndFoldersReachTheirRequests)
{
    const QString folder = freshFolder(QStringLiteral("chosen"));
    // A name with a space and an ampersand, to check that the sheet's heading shows it unchanged.
    const QString photos = folder + QStringLiteral("/Photos & Films");
    // writeFile makes the Photos & Films folder as it writes the file inside it.
    writeFile(photos + QStringLiteral("/inside.jpg"), "jpeg");
    const QString a = writeFile(folder + QStringLiteral("/a.txt"), "a");
    const QString b = writeFile(folder + QStringLiteral("/b.txt"), "b");
    const QString part = partSeries(folder, QStringLiteral("movie")).path();
    const struct {
        const char* command;
        void (ui::MainWindow::*method)();
        QStringList chosen;
        const char* sheet; // "cut", "compress" or none
        QString title;
        QStringList rows; // of started tasks
    } cases[] = {
        { "CutFolder", &ui::MainWindow::cutFolder, { photos }, "cut",
            languageText("CutTitle", QStringLiteral("Photos & Films")), {} },
        { "CompressFolder", &ui::MainWindow::compressFolder, { photos }, "compress",
            languageText("CompressTitle", QStringLiteral("Photos & Films")), {} },
        { "CutFiles", &ui::MainWindow::cutFiles, { a, b }, "cut",
            languageText("CutTitleMultiple", QStringLiteral("2")), {} },
        { "CompressFiles", &ui::MainWindow::compressFiles, { b }, "compress",
            languageText("CompressTitle", QStringLiteral("b.txt")), {} },
        { "GlueFiles", &ui::MainWindow::glueFiles, { part }, nullptr, {}, { QStringLiteral("movie") } },
    };
    for (const auto& c : cases) {
        dialogs->forget();
        // One answer, handed to the single chooser the command opens.
        dialogs->fileAnswers = { c.chosen };
        QStringList sheets;
        QString title;
        // Made inside the loop, so each case's answerers end with that case.
        SheetAnswerer cuts(visibleCutSheet, [&](operations::DialogWindow& s) {
            sheets.append(QStringLiteral("cut"));
            title = dynamic_cast<operations::CutSheet&>(s).headingText();
            s.reject();
        });
        SheetAnswerer compresses(visibleCompressSheet, [&](operations::DialogWindow& s) {
            sheets.append(QStringLiteral("compress"));
            title = dynamic_cast<operations::CompressSheet&>(s).headingText();
            s.reject();
        });
        (ui::mainWindow().*c.method)();
        // Exactly one sheet of the expected kind, or none for Glue.
        EXPECT_EQ(sheets, c.sheet ? QStringList { QString::fromLatin1(c.sheet) } : QStringList {})
            << c.command;
        EXPECT_EQ(title, c.title) << c.command;
        // Glue starts its task directly, with a row named after the series; the sheet commands
        // start nothing once their sheet is rejected.
        EXPECT_EQ(rowNames(started), c.rows) << c.command;
        EXPECT_TRUE(dialogs->messages.isEmpty()) << c.command;
        // Emptied here so the next case's comparisons see only their own tasks.
        started.clear();
        clearRows();
    }
}

// Checks the toolbar's items in order, their pictures in both appearances, and that a change of
// appearance keeps the same actions and widgets.
TEST_F(MainWindowTest, ToolbarHoldsItsSevenItemsWithThePicturesOfTheAppearance)
{
    ui::ToolBar& bar = ui::mainWindow().toolBar();
    const auto describe = [&bar] {
        QStringList out;
        for (QAction* a : bar.actions()) {
            // Spaces are widget actions and are told apart by their widget: an expanding one is
            // flexible, and one whose minimum and maximum widths agree is fixed.
            if (qobject_cast<QWidgetAction*>(a)) {
                const QWidget* gap = bar.widgetForAction(a);
                if (!gap)
                    out.append(QStringLiteral("space without a widget"));
                else if (gap->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag)
                    out.append(QStringLiteral("flexible space"));
                else
                    out.append(gap->minimumWidth() == gap->maximumWidth() ? QStringLiteral("fixed space")
                                                                          : QStringLiteral("other space"));
            } else {
                // Buttons are written as "objectName: text", for example "Cut: Cut".
                out.append(a->objectName() + QStringLiteral(": ") + a->text());
            }
        }
        return out;
    };
    // Seven entries: Glue, a fixed gap, Cut and Compress, a flexible gap, then News and Tarnwick.
    const QStringList items { QStringLiteral("Tape: Glue"), QStringLiteral("fixed space"),
        QStringLiteral("Cut: Cut"), QStringLiteral("Compress: Compress"), QStringLiteral("flexible space"),
        QStringLiteral("News: News"), QStringLiteral("Tarnwick: Tarnwick") };
    const struct {
        const char* name;
        QPixmap light, dark;
    } pictures[] = {
        { "Tape", app::picToolTape(), app::picToolTapeWhite() },
        { "Cut", app::picToolCut(), app::picToolCutWhite() },
        { "Compress", app::picToolCompress(), app::picToolCompressWhite() },
        { "News", app::picToolNews(), app::picToolNewsWhite() },
        { "Tarnwick", app::picToolTarnwick(), app::picToolTarnwickWhite() },
    };
    const auto showsPictures = [&](bool dark) {
        for (const auto& p : pictures) {
            QAction* a = bar.findChild<QAction*>(QLatin1String(p.name));
            // A button that cannot be found, or that shows the wrong picture, makes the whole
            // check false.
            if (!a || !samePicture(a->icon(), dark ? p.dark : p.light)) return false;
        }
        return true;
    };
    for (const auto& p : pictures) {
        // A null picture means the resources were never built.
        ASSERT_FALSE(p.light.isNull()) << p.name << ": build the kavelin_resources target";
        // If the two pictures were the same, the appearance checks would prove nothing.
        ASSERT_FALSE(samePicture(QIcon(p.light), p.dark)) << p.name << ": the two pictures must differ";
    }

    setAppearance(LightWindow, Qt::black);
    ASSERT_FALSE(desktop::darkAppearance());
    EXPECT_EQ(describe(), items);
    EXPECT_TRUE(showsPictures(false));

    // The flexible space takes the free width: the last two buttons stand at the far end.
    QTest::qWait(0);
    const QWidget* maker = bar.widgetForAction(bar.findChild<QAction*>(QStringLiteral("Tarnwick")));
    ASSERT_NE(maker, nullptr);
    // Tarnwick, the last button, stands in the right half and within 24 pixels of the right edge.
    EXPECT_GT(maker->geometry().left(), bar.width() / 2);
    EXPECT_LE(bar.width() - maker->geometry().right(), 24);

    // A change of appearance gives every item the other picture in place: items and buttons stay, since
    // a button's click may still be running (its dialog open).
    const QList<QAction*> oldItems = bar.actions();
    // Guarded pointers to every action and widget; any that is deleted reads as null afterwards.
    QList<QPointer<QObject>> old;
    for (QAction* a : oldItems) {
        old.append(a);
        old.append(bar.widgetForAction(a));
    }
    setAppearance(DarkWindow, Qt::white);
    ASSERT_TRUE(desktop::darkAppearance());
    // The new pictures may arrive after queued events, so the test waits for them.
    EXPECT_TRUE(spinUntil([&] { return showsPictures(true); }, 5000));
    EXPECT_EQ(describe(), items);
    QTest::qWait(0);
    // Nothing was deleted and rebuilt: every guarded pointer still holds its object.
    EXPECT_TRUE(std::none_of(old.begin(), old.end(), [](const auto& o) { return o.isNull(); }));
    // The same actions, in the same order.
    EXPECT_EQ(bar.actions(), oldItems);

    setAppearance(LightWindow, Qt::black);
    EXPECT_TRUE(spinUntil([&] { return showsPictures(false); }, 5000));
    EXPECT_EQ(describe(), items);
}

TEST_F(MainWindowTest, ToolbarButtonsStartTheirCommands)
{
    ui::ToolBar& bar = ui::mainWindow().toolBar();
    const QString folder = freshFolder(QStringLiteral("tools"));
    const QString file = writeFile(folder + QStringLiteral("/report.pdf"), "pdf");
    const QString part = partSeries(folder, QStringLiteral("clip")).path();
    int news = 0;
    QStringList urls;
    // Counts requests to show the news, so the News button can be checked without opening the
    // window.
    testsupport::FakeAppOnline online;
    online.onShowNews = [&news] { ++news; };
    // Only calls of kind "url" are kept, so the Tarnwick button's address can be compared.
    ScopedDesktopRecorder recorder([&urls](const desktop::DesktopCall& c) {
        if (c.kind == QLatin1String("url")) urls.append(c.targets);
    });
    const struct {
        const char* button;
        QStringList chosen;
        QStringList sheets;
        QStringList rows;
        int news;
        QStringList urls;
    } cases[] = {
        { "Tape", { part }, {}, { QStringLiteral("clip") }, 0, {} },
        { "Cut", { file }, { QStringLiteral("cut") }, {}, 0, {} },
        { "Compress", { file }, { QStringLiteral("compress") }, {}, 0, {} },
        { "News", {}, {}, {}, 1, {} },
        { "Tarnwick", {}, {}, {}, 0, { QUrl(ui::ToolBar::makerSiteUrl()).toString(QUrl::FullyEncoded) } },
    };
    for (const auto& c : cases) {
        dialogs->forget();
        dialogs->fileAnswers = { c.chosen };
        news = 0;
        urls.clear();
        QStringList sheets;
        SheetAnswerer cuts(visibleCutSheet, [&](operations::DialogWindow& s) {
            sheets.append(QStringLiteral("cut"));
            s.reject();
        });
        SheetAnswerer compresses(visibleCompressSheet, [&](operations::DialogWindow& s) {
            sheets.append(QStringLiteral("compress"));
            s.reject();
        });
        // The button is found through the action's object name, which is the case's button name.
        auto* button = qobject_cast<QToolButton*>(
            bar.widgetForAction(bar.findChild<QAction*>(QLatin1String(c.button))));
        ASSERT_NE(button, nullptr) << c.button;
        button->click();
        // Lets queued work from the click run before the checks.
        QTest::qWait(20);
        EXPECT_EQ(sheets, c.sheets) << c.button;
        EXPECT_EQ(rowNames(started), c.rows) << c.button;
        EXPECT_EQ(news, c.news) << c.button;
        EXPECT_EQ(urls, c.urls) << c.button;
        // Only the buttons that open a chooser are checked for its kind.
        if (!c.chosen.isEmpty()) {
            EXPECT_EQ(dialogs->kinds, QStringList { QStringLiteral("files") }) << c.button;
        }
        started.clear();
        clearRows();
    }
    EXPECT_FALSE(ui::ToolBar::makerSiteUrl().isEmpty());
}

// Turns the appearance dark while the Cut button's click is still running, and checks that the
// button survives and shows the dark picture.
TEST_F(MainWindowTest, AnAppearanceChangeWhileAToolbarClicksDialogIsOpenLeavesTheClickedButtonWhole)
{
    ui::ToolBar& bar = ui::mainWindow().toolBar();
    setAppearance(LightWindow, Qt::black);
    QAction* cut = bar.findChild<QAction*>(QStringLiteral("Cut"));
    ASSERT_NE(cut, nullptr);
    QPointer<QWidget> button = bar.widgetForAction(cut);
    ASSERT_NE(button, nullptr);
    // The chooser runs its own event loop, as a real one does, and the desktop turns dark meanwhile.
    dialogs->whileOpen = [] {
        setAppearance(DarkWindow, Qt::white);
        QEventLoop loop;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
        loop.exec();
    };
    // A real mouse click, so the click handler is still on the stack while whileOpen runs.
    QTest::mouseClick(button, Qt::LeftButton);
    // Cleared so later commands in this fixture open the chooser without side effects.
    dialogs->whileOpen = nullptr;

    EXPECT_EQ(dialogs->kinds, QStringList { QStringLiteral("files") });
    // Null here would mean the button was deleted while its own click was still running.
    ASSERT_FALSE(button.isNull()) << "the button was deleted under its own click";
    EXPECT_EQ(bar.widgetForAction(cut), button.data());
    // The same button now shows the dark (white) Cut picture.
    EXPECT_TRUE(samePicture(cut->icon(), app::picToolCutWhite()));
}

// Each step checks the menu text, the toolbar's visibility and, once visible, its full height.
TEST_F(MainWindowTest, HideToolbarCommandTogglesTheToolbarAndItsText)
{
    QAction* item = menuBar()->item(QStringLiteral("WindowHideToolbar"));
    const struct {
        bool visible;
        const char* text;
    } steps[] = { { true, "Hide Toolbar" }, { false, "Show Toolbar" }, { true, "Hide Toolbar" } };
    QWidget& toolbar = ui::mainWindow().toolBar();
    for (size_t i = 0; i < std::size(steps); ++i) {
        // The first step checks the state as found, without triggering.
        if (i > 0) item->trigger();
        // The menu reads the new state at once, while the toolbar is still sliding.
        menuBar()->updateMenu();
        EXPECT_EQ(item->text(), QString::fromLatin1(steps[i].text)) << i;
        // Visibility changes at the end of the slide, so the test waits for it.
        EXPECT_TRUE(testsupport::spinUntil([&] { return toolbar.isVisible() == steps[i].visible; }, 2000))
            << i;
        if (steps[i].visible) {
            // Once shown, the toolbar's height grows until it reaches its size hint.
            EXPECT_TRUE(
                testsupport::spinUntil([&] { return toolbar.height() == toolbar.sizeHint().height(); }, 2000))
                << i;
        }
    }
}

// Light appearance shows the footer picture along the bottom 24 rows; dark shows a one-row line in
// the Mid colour above plain window colour.
TEST_F(MainWindowTest, FooterIsThePictureInLightAndALineInDarkAppearance)
{
    QWidget* content = ui::mainWindow().centralWidget();
    // Same format as the render below, so the pixel values compare directly.
    const QImage footer = app::picFooter().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_FALSE(footer.isNull()) << "build the kavelin_resources target";
    // The checks below assume a footer 24 rows high.
    ASSERT_EQ(footer.height(), 24);
    // What the window draws, on a transparent ground, so a translucent picture shows as it is.
    const auto render = [content] {
        QImage img(content->size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        // Children only, with no window background, so transparent parts of the footer stay
        // transparent.
        content->render(&img, {}, {}, QWidget::DrawChildren);
        return img;
    };
    // Columns clear of the status line's text.
    const int w = content->width(), h = content->height();
    // The edges, and 7 and 64 pixels in from each side; the status line starts 65 pixels from each
    // edge, so w - 65 is the first column past its right end.
    const int columns[] = { 0, 7, 64, w - 65, w - 1 };

    setAppearance(LightWindow, Qt::black);
    QImage img = render();
    for (int y = 0; y < 24; ++y)
        for (int x : columns) {
            // The picture is stretched across the width but not in height: for example, a footer
            // 200 wide in a window 800 wide gives picture column 64 * 200 / 800 = 16 for x 64, and
            // the min keeps x at w - 1 inside the picture.
            const QRgb expected = footer.pixel(std::min(footer.width() - 1, x * footer.width() / w), y);
            EXPECT_EQ(img.pixel(x, h - 24 + y), expected) << x << ", " << h - 24 + y;
        }

    // A colour no appearance uses by itself, so a match can only come from the Mid setting.
    const QColor mid(0xFF, 0x80, 0x00);
    setAppearance(DarkWindow, Qt::white, mid);
    img = render();
    for (int x : columns) {
        // The top footer row is the Mid-coloured line.
        EXPECT_EQ(img.pixelColor(x, h - 24), mid) << x;
        for (int y = h - 23; y < h; ++y)
            EXPECT_EQ(img.pixelColor(x, y), DarkWindow) << x << ", " << y;
    }
}

// With no rows the status line reads "0 operations" and keeps a 65-pixel margin on both sides at
// each width.
TEST_F(MainWindowTest, StatusLineCountsNoOperationsAndStaysCentredAtEveryWidth)
{
    QLabel& status = ui::mainWindow().statusLine();
    // SetUp refreshed the status, so it is in this test's English.
    EXPECT_EQ(status.text(), QStringLiteral("0 operations"));
    EXPECT_TRUE(status.alignment() & Qt::AlignHCenter);
    QWidget* content = ui::mainWindow().centralWidget();
    // Wider, then wider still, then narrower than the start.
    for (int width : { 750, 1111, 520 }) {
        ui::mainWindow().resize(width, ui::mainWindow().height());
        // Waits for the layout to reach the new width before measuring.
        ASSERT_TRUE(spinUntil([&] { return content->width() == width; }, 5000)) << width;
        EXPECT_EQ(status.x(), 65) << width;
        // Right margin 65: the label ends at content width - 66, so the margins are equal and the
        // label stays centred.
        EXPECT_EQ(content->width() - status.geometry().right() - 1, 65) << width;
        // The status line sits on the bottom row of the content.
        EXPECT_EQ(status.geometry().bottom(), content->height() - 1) << width;
    }
}

// A fresh main window opens at the remembered 900 × 500, and a resize of the program's window is
// written back to the preferences.
TEST_F(MainWindowTest, MainWindowOpensInTheRememberedSizeAndRemembersItsResizes)
{
    // A fixed screen area, so the expected position does not depend on the real screen; TearDown
    // clears it.
    desktop::setMainScreenAreaSource([] { return QRect(0, 23, 1440, 877); });
    app::kavelinApp().preferences()->windowMenuWindowWidth = 900;
    app::kavelinApp().preferences()->windowMenuWindowHeight = 500;
    {
        // A main window of the test's own, opened for the first time; the menu bar stays with the program's.
        QPointer<QMenuBar> menu = app::kavelinApp().menuBar();
        app::kavelinApp().setMenuBar(nullptr);
        ui::MainWindow w;
        w.show();
        app::kavelinApp().setMenuBar(menu);
        app::kavelinApp().setMainWindowOpen(true);
        EXPECT_EQ(w.size(), QSize(900, 500));
        // Horizontally 270 is (1440 - 900) / 2.
        EXPECT_EQ(w.pos(), QPoint(270, 250));
    }
    // Resizes the program's window rather than the local one, which has already been destroyed.
    ui::mainWindow().resize(810, 480);
    // The resize is written to the preferences only after the window handles it, so the test
    // waits.
    EXPECT_TRUE(spinUntil(
        [] {
            return app::kavelinApp().preferences()->windowMenuWindowWidth == 810
                && app::kavelinApp().preferences()->windowMenuWindowHeight == 480;
        },
        5000));
}
