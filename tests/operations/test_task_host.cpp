// The task host of the program's windows: the preferences, the password sheet over the main window, the
// chooser for a missing part (a real one included), the error box, the trash sound and the file manager.
#include "DialogDriving.h"
#include "LanguageGuard.h"
#include "RequestHarness.h"
#include "SheetControls.h"
#include "app/App.h"
#include "core/Multilingual.h"
#include "core/Preferences.h"
#include "core/Runtime.h"
#include "desktop/Sound.h"
#include "engine/CutStep.h"
#include "engine/RequestRules.h"
#include "operations/GuiTaskHost.h"
#include "operations/Operations.h"
#include "operations/PasswordSheet.h"
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace testsupport;
using core::multilingual::languageText;
using operations::GuiTaskHost;

namespace {

// The program's preferences of the test's own, put back afterwards.
class TaskHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        useEnglishTexts();
        useAppPreferences(false);
    }
    void TearDown() override
    {
        // Dropping the program's preferences makes preferences() fall back to the defaults checked
        // in the first test. The resources folder is reset because the sound test points it at the
        // source tree.
        app::kavelinApp().replacePreferences(nullptr);
        core::setResourcesFolder(platform::Item());
    }
    // gtest builds a new fixture for each test, so each test gets a host of its own.
    operations::GuiTaskHost host;
};

} // namespace

TEST_F(TaskHostTest, PreferencesAreTheProgramsOrTheDefaultsWithoutThem)
{
    // Each preference is seen both ways, so one that is not passed on cannot hide behind its default.
    const struct {
        // The three archive values all differ from the default UnpackZipOpenOthers, so a host that
        // answered with its defaults fails every case.
        bool moveParts, showFiles;
        core::ArchivesPreference archives;
    } cases[] = {
        { false, true, core::ArchivesPreference::OpenAll },
        { true, false, core::ArchivesPreference::Keep },
        { false, false, core::ArchivesPreference::UnpackZip },
    };
    for (const auto& c : cases) {
        app::kavelinApp().preferences()->movePartsToTrash = c.moveParts;
        app::kavelinApp().preferences()->showFilesAfter = c.showFiles;
        app::kavelinApp().preferences()->archives = c.archives;
        // The host was made before these fields were set, so a match shows that it reads the
        // program's preferences at the time of each call.
        const engine::TaskPreferences p = host.preferences();
        EXPECT_EQ(p.movePartsToTrash, c.moveParts);
        EXPECT_EQ(p.showFilesAfter, c.showFiles);
        EXPECT_EQ(p.archives, c.archives);
    }

    // Without the program's preferences: parts to the trash, results shown, zip archives unpacked and
    // other archives opened.
    app::kavelinApp().replacePreferences(nullptr);
    // The same host, after the preferences are gone, falls back to the defaults.
    const engine::TaskPreferences p = host.preferences();
    EXPECT_TRUE(p.movePartsToTrash);
    EXPECT_TRUE(p.showFilesAfter);
    EXPECT_EQ(p.archives, core::ArchivesPreference::UnpackZipOpenOthers);
}

TEST_F(TaskHostTest, EveryTaskOfARequestTellsItsErrorsInTheProgramsWindowsAndFollowsItsPreferences)
{
    app::kavelinApp().preferences()->movePartsToTrash = false;
    app::kavelinApp().preferences()->archives = core::ArchivesPreference::Keep;
    // A task for one fresh folder with an id, a row text and the cut icon; only its task host is
    // checked here.
    auto task = operations::newTask(
        { platform::Item(freshFolder()) }, QStringLiteral("id"), QStringLiteral("row"), engine::RowIcon::Cut);
    // Both preferences were set before newTask, so the task's host reads the program's own, like
    // the fixture's host.
    const engine::TaskPreferences p = task->taskHost->preferences();
    EXPECT_FALSE(p.movePartsToTrash);
    EXPECT_EQ(p.archives, core::ArchivesPreference::Keep);

    // FakeDialogs records message boxes and file requests in dialogs.fake instead of showing them.
    FakeDialogs dialogs;
    task->taskHost->showError(QStringLiteral("what happened"));
    ASSERT_EQ(dialogs.fake->messages.size(), 1);
    // The box's title is the program's name, and the text given to showError becomes its
    // explanation.
    EXPECT_EQ(dialogs.fake->messages.first().title, core::appName());
    EXPECT_EQ(dialogs.fake->messages.first().explanation, QStringLiteral("what happened"));
}

TEST_F(TaskHostTest, TheMissingPartIsAskedForInAChooserOfOneFileOverNoWindow)
{
    FakeDialogs dialogs;
    const QString folder = freshFolder();
    const QString chosen = writeFile(folder + QStringLiteral("/found"), "x");
    // Two answers are queued: the first call gets the chosen file, and the second gets an empty
    // list, which the host must turn into no item.
    dialogs.fake->fileAnswers = { { chosen }, {} };
    const engine::MissingPartQuestion question { QStringLiteral("Where is a.003?"),
        QStringLiteral("The part could not be found."), platform::Item(folder) };

    const std::optional<platform::Item> answer = host.askMissingPart(question);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->path(), chosen);
    // Each field of the question goes into a single file request.
    ASSERT_EQ(dialogs.fake->fileRequests.size(), 1);
    const desktop::FileRequest& r = dialogs.fake->fileRequests.first();
    EXPECT_EQ(r.title, question.title);
    EXPECT_EQ(r.prompt, question.explanation);
    EXPECT_EQ(r.folder, folder);
    // No parent: the chooser stands over no window.
    EXPECT_EQ(r.parent, nullptr);
    // No name filters and a single choice, so any one file may be picked, whatever its name.
    EXPECT_TRUE(r.nameFilters.isEmpty());
    EXPECT_FALSE(r.multiple);

    // Cancelled: nothing chosen.
    EXPECT_FALSE(host.askMissingPart(question).has_value());
}

// The error says that the operation could not be completed; the note of a task that did its work says
// that it was, above what it left undone.
TEST_F(TaskHostTest, TheErrorIsTheProgramsErrorBoxAndTheNoteSaysTheWorkWasDone)
{
    // Member function pointers let showError and showNote run through the same checks, each with
    // its own icon and headline key.
    const struct {
        void (operations::GuiTaskHost::*show)(const QString&);
        desktop::MessageIcon icon;
        const char* headline;
    } cases[] = {
        { &operations::GuiTaskHost::showError, desktop::MessageIcon::Stop, "AppErrorMessage" },
        { &operations::GuiTaskHost::showNote, desktop::MessageIcon::Caution, "AppTaskCompletedMessage" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headline);
        FakeDialogs dialogs;
        (host.*c.show)(QStringLiteral("what happened"));
        ASSERT_EQ(dialogs.fake->messages.size(), 1);
        const desktop::MessageRequest& m = dialogs.fake->messages.first();
        EXPECT_EQ(m.title, core::appName());
        EXPECT_EQ(m.icon, c.icon);
        // The message is the headline text looked up by its key, and the string given to the host
        // becomes the explanation below it.
        EXPECT_EQ(m.message, languageText(c.headline));
        EXPECT_EQ(m.explanation, QStringLiteral("what happened"));
    }
}

TEST_F(TaskHostTest, TheTrashSoundPlaysOnlyWithSoundEffects)
{
    // The trash sound is looked up in the resources folder, here the source tree's own; TearDown
    // resets it.
    core::setResourcesFolder(platform::Item(QStringLiteral(KAVELIN_TREE "/Resources")));
    QStringList played;
    // The recorder takes the place of playing: it gets the sound's path and keeps only the file
    // name.
    desktop::setSoundRecorder([&played](const QString& file) { played.append(QFileInfo(file).fileName()); });
    app::kavelinApp().preferences()->soundEffects = false;
    // With sound effects off nothing is recorded, so the single name expected below comes from the
    // second call.
    host.playTrashSound();
    app::kavelinApp().preferences()->soundEffects = true;
    host.playTrashSound();
    // The recorder is cleared before the list it captures by reference goes out of scope.
    desktop::setSoundRecorder({});
    EXPECT_EQ(played, QStringList { QStringLiteral("sndDragToTrash.wav") });
}

TEST_F(TaskHostTest, ResultsAreRevealedAndOpenedOnTheDesktop)
{
    // RecordDesktop keeps each desktop call as a kind and its target paths.
    RecordDesktop desktop;
    const QString folder = freshFolder();
    const QString a = writeFile(folder + QStringLiteral("/a"), "a");
    const QString b = writeFile(folder + QStringLiteral("/b.zip"), "b");
    // Both items are revealed in one call, which must give one "show" with both paths in order;
    // open gives one "open" of its single item.
    host.reveal({ platform::Item(a), platform::Item(b) });
    host.open(platform::Item(b));
    ASSERT_EQ(desktop.calls.size(), 2);
    EXPECT_EQ(desktop.calls.at(0).kind, QStringLiteral("show"));
    EXPECT_EQ(desktop.calls.at(0).targets, QStringList({ a, b }));
    EXPECT_EQ(desktop.calls.at(1).kind, QStringLiteral("open"));
    EXPECT_EQ(desktop.calls.at(1).targets, QStringList { b });
}

namespace {

// A main window of the test's own for the sheets; puts the old one back.
class PasswordQuestion : public ::testing::Test {
protected:
    // The sheet's two button keys get the texts OK and Cancel for as long as the fixture lives.
    LanguageGuard language { { QStringLiteral("ButtonOK"), QStringLiteral("ButtonCancel") },
        { QStringLiteral("OK"), QStringLiteral("Cancel") } };
    QWidget main;
    std::unique_ptr<testsupport::RequestWindows> windows;

    void SetUp() override
    {
        // The main window is shown first so the sheet has a visible window to stand over; the test
        // checks that it becomes the sheet's parent.
        main.show();
        // RequestWindows learns which widget is the main window through this callback, and the
        // test expects the sheets to be placed over whatever it returns.
        windows = std::make_unique<testsupport::RequestWindows>([this]() -> QWidget* { return &main; });
    }
    void TearDown() override
    {
        // The windows go first, then the pending deferred deletions run, so the deleted sheets are
        // gone before main is destroyed.
        windows.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

} // namespace

TEST_F(PasswordQuestion, AnswersWithTheButtonAndWhatWasTyped)
{
    using Button = engine::PasswordAnswer::Button;
    // The same question is answered three ways. Return gives the action button with what was
    // typed. Escape gives cancel and no password, though one was typed. Closing the sheet gives no
    // button at all.
    const struct {
        const char* name;
        std::function<void(operations::PasswordSheet&)> act;
        Button button;
        QString password;
    } cases[] = {
        { "typed and Return",
            [](operations::PasswordSheet& s) {
                QTest::keyClicks(controls(s).password, QStringLiteral("pw"));
                QTest::keyClick(controls(s).password, Qt::Key_Return);
            },
            Button::Action, QStringLiteral("pw") },
        { "typed and Escape",
            [](operations::PasswordSheet& s) {
                QTest::keyClicks(controls(s).password, QStringLiteral("pw"));
                QTest::keyClick(controls(s).password, Qt::Key_Escape);
            },
            Button::Cancel, QString() },
        { "closed", [](operations::PasswordSheet& s) { s.close(); }, Button::None, QString() },
    };
    for (const auto& c : cases) {
        engine::PasswordAnswer answer;
        QString title;
        QString message;
        QWidget* parent = nullptr;
        // The first lambda asks the question and keeps the answer, the second finds the sheet once
        // it exists, and the third reads the sheet and acts on it.
        showAndAct(
            [&] {
                answer = operations::GuiTaskHost().askPassword(
                    { QStringLiteral("Password for \"a.zip\""), QStringLiteral("a.zip is encrypted.") });
                return nullptr;
            },
            []() -> QWidget* {
                return operations::passwordWindowExists() ? &operations::passwordWindow() : nullptr;
            },
            [&] {
                // Heading, message and parent are read before c.act, since acting answers the
                // sheet and closes it.
                operations::PasswordSheet& s = operations::passwordWindow();
                title = controls(s).heading->text();
                message = controls(s).message->text();
                parent = s.parentWidget();
                c.act(s);
            });
        EXPECT_EQ(answer.button, c.button) << c.name;
        EXPECT_EQ(answer.password, c.password) << c.name;
        EXPECT_EQ(title, QStringLiteral("Password for \"a.zip\"")) << c.name;
        EXPECT_EQ(message, QStringLiteral("a.zip is encrypted.")) << c.name;
        EXPECT_EQ(parent, &main) << c.name;
        EXPECT_FALSE(operations::passwordWindowExists()) << c.name; // closed after every answer
    }
}

TEST_F(TaskHostTest, RealQuestionShowsItsExplanationAndTakesTheChosenFile)
{
    // Parts 1 and 3 lie in one folder and part 2 lies elsewhere, so gluing stops at real.bin.002
    // and asks for it.
    const QString parts = freshFolder();
    writeFile(parts + QStringLiteral("/real.bin.001"), "1");
    writeFile(parts + QStringLiteral("/real.bin.003"), "3");
    // The chosen file holds "2", so the result is "123" only if the chosen file was used as part
    // 2.
    const QString chosen = writeFile(freshFolder() + QStringLiteral("/two"), "2");
    const QString out = freshFolder();

    QString title;
    bool promptShown = false;
    Qt::WindowModality modality = Qt::NonModal;
    // The chooser blocks the run, so a timer polls every 20 ms for a visible file dialog among the
    // top-level widgets and answers it.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<QFileDialog*>(w);
            if (!d || !d->isVisible()) continue;
            title = d->windowTitle();
            modality = d->windowModality();
            // The explanation counts as shown only if some visible label in the dialog carries it.
            for (QLabel* label : d->findChildren<QLabel*>())
                promptShown = promptShown
                    || (label->isVisible()
                        && label->text() == languageText("MainMissingFileExplanation", core::appName()));
            // The user types the file's path and presses Open.
            auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            // An ASSERT here ends only the lambda, not the test; the checks after runTask then
            // fail instead.
            ASSERT_NE(edit, nullptr);
            edit->setText(chosen);
            static_cast<QDialog*>(d)->accept();
            // accept closes the dialog, so later ticks find nothing to answer.
            return;
        }
    });
    poll.start();
    RecordingList list;
    auto task = newTask(list);
    // The GUI host replaces the one newTask gave, so the missing part is asked for in a real
    // chooser.
    task->taskHost = std::make_shared<operations::GuiTaskHost>();
    const QString first = parts + QStringLiteral("/real.bin.001");
    task->inputs = { platform::Item(first) };
    // One glue step takes the parts from the first part's folder and writes the joined file into
    // out.
    task->steps.push_back(
        engine::requestrules::glueStep(*task, platform::Item(first).parent(), platform::Item(out)));
    ASSERT_TRUE(runTask(task));
    EXPECT_EQ(title, languageText("MainMissingFileQuestion", QStringLiteral("real.bin.002")));
    EXPECT_TRUE(promptShown);
    // The chooser stands over no window, so it blocks the whole application.
    EXPECT_EQ(modality, Qt::ApplicationModal);
    EXPECT_EQ(task->result(), engine::Task::Outcome::Completed);
    EXPECT_EQ(readFile(out + QStringLiteral("/real.bin")), QByteArray("123"));
}
