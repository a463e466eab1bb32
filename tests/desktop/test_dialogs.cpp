/*
 * Drives real message boxes and file choosers through desktop::dialogs() and checks what the user
 * would see and what each call answers. Because message() and the choosers block until answered,
 * answerRealDialog starts a 10 ms timer before calling them. The timer fires inside the dialog's
 * own event loop, finds a visible top-level widget of the wanted class, stops itself, and runs the
 * test's action, which inspects the dialog and closes it. The last test installs RecordingDialogs
 * with setDialogs to check queued fake answers, the default once they run out, and removal of the
 * fake.
 */
#include "DesktopTestEnv.h"
#include "TestEnv.h"
#include "desktop/AccessKeys.h"
#include "desktop/Dialogs.h"
#include "desktop/Windows.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

using namespace desktop;

namespace {

// Returns the first visible top-level widget of the class, or nullptr while none is up yet; the
// visibility check skips a hidden widget of the same class.
template <class Dialog> Dialog* shownDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<Dialog*>(w); d && d->isVisible()) return d;
    return nullptr;
}

// Matches a button by its text with the access-key marker removed, so callers pass the text as
// shown; answers nullptr if none matches or the match is not a QPushButton.
QPushButton* buttonWithText(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* b : box->buttons())
        if (desktop::withoutAccessKey(b->text()) == text) return qobject_cast<QPushButton*>(b);
    return nullptr;
}

// Shows a real dialog with `show`, which waits for its answer; once the dialog is up, what the user does
// with it is `act`. Answers what `show` answers.
template <class Dialog, class Show, class Act> auto answerRealDialog(Show show, Act act)
{
    // The timer and the lambda live on this stack frame; this works only because show() does not
    // return until the dialog has been answered.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (Dialog* d = shownDialog<Dialog>()) {
            // Stopped before act, so act runs once per call even if the dialog is still visible at
            // the next tick.
            poll.stop();
            act(d);
        }
    });
    poll.start();
    // show() runs the dialog's own event loop, which is what lets the timer fire at all.
    return show();
}

TEST(Dialogs, MessageBoxAnswersAsTheUserActed)
{
    QWidget window;
    window.show();

    // Every field is set here once; each case works on a copy.
    desktop::MessageRequest r;
    r.parent = &window;
    r.title = QStringLiteral("Kavelin");
    r.message = QStringLiteral("Do you want to stop?");
    r.explanation = QStringLiteral("Parts made so far go to the trash.");
    r.details = QStringLiteral("<b>plain</b>\nsecond line");
    r.icon = desktop::MessageIcon::Caution;
    r.actionButton = QStringLiteral("Stop & Trash");
    r.cancelButton = QStringLiteral("Cancel");
    r.alternateButton = QStringLiteral("Keep Going");

    struct Case {
        const char* what;
        bool withCancel;
        std::function<void(QMessageBox*)> act;
        desktop::MessageAnswer expected;
    };
    // Closing the box by other means than a button must answer None, not Cancel, whether or not a
    // cancel button exists.
    const Case cases[] = {
        // Return goes to the default button even while another button has the focus.
        { "Return on the cancel button", true,
            [](QMessageBox* b) {
                QTest::keyClick(buttonWithText(b, QStringLiteral("Cancel")), Qt::Key_Return);
            },
            desktop::MessageAnswer::Action },
        { "Escape", true, [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); },
            desktop::MessageAnswer::Cancel },
        { "alternate clicked", true,
            [](QMessageBox* b) { buttonWithText(b, QStringLiteral("Keep Going"))->click(); },
            desktop::MessageAnswer::Alternate },
        { "closed by the window manager", true, [](QMessageBox* b) { b->close(); },
            desktop::MessageAnswer::None },
        { "closed, no cancel button", false, [](QMessageBox* b) { b->close(); },
            desktop::MessageAnswer::None },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        desktop::MessageRequest req = r;
        // An empty cancel text leaves the box without a cancel button.
        if (!c.withCancel) req.cancelButton.clear();
        bool checked = false;
        const auto show = [&] { return desktop::dialogs().message(req); };
        const desktop::MessageAnswer answer = answerRealDialog<QMessageBox>(show, [&](QMessageBox* box) {
            checked = true;
            // Given a parent, the box is window-modal on it; the next test covers the box without
            // a parent.
            EXPECT_EQ(box->windowModality(), Qt::WindowModal);
            EXPECT_EQ(box->parentWidget(), &window);
            EXPECT_EQ(box->text(), r.message);
            EXPECT_EQ(box->informativeText(), r.explanation);
            EXPECT_EQ(box->detailedText(), r.details);
            // The language file's "&" is a character, not a mnemonic.
            QPushButton* action = buttonWithText(box, QStringLiteral("Stop && Trash"));
            EXPECT_TRUE(action && action->isDefault());
            c.act(box);
        });
        // Shows that the action ran at all; otherwise none of the expectations inside it would
        // have been made.
        EXPECT_TRUE(checked);
        EXPECT_EQ(answer, c.expected);
    }
}

TEST(Dialogs, WithoutParentTheBoxIsApplicationModal)
{
    desktop::MessageRequest r;
    r.message = QStringLiteral("Done.");
    Qt::WindowModality modality = Qt::NonModal;
    const auto show = [&] { return desktop::dialogs().message(r); };
    const desktop::MessageAnswer answer = answerRealDialog<QMessageBox>(show, [&](QMessageBox* box) {
        modality = box->windowModality();
        QTest::keyClick(box, Qt::Key_Return);
    });
    // Return on a box carrying only a message still answers Action.
    EXPECT_EQ(modality, Qt::ApplicationModal);
    EXPECT_EQ(answer, desktop::MessageAnswer::Action);
}

TEST(Dialogs, MessageBoxesAndChoosersAreFramedAsDialogsAndTitledForTheProgram)
{
    const QString ownName = QCoreApplication::applicationName();
    // The application name is replaced for this test and put back at its end.
    QCoreApplication::setApplicationName(QStringLiteral("Kavelin"));
    QWidget window;
    window.show();

    // A box without a title of its own carries the program's name, never nothing (which a title bar would
    // fill with the executable's name).
    for (const QString& title : { QString(), QStringLiteral("Software Update") }) {
        desktop::MessageRequest r;
        r.parent = &window;
        r.title = title;
        r.message = QStringLiteral("Done.");
        QString shown;
        bool answered = false;
        answerRealDialog<QMessageBox>([&] { return desktop::dialogs().message(r); },
            [&](QMessageBox* box) {
                shown = box->windowTitle();
                // A dialog window without minimize or zoom buttons, but with a close button.
                EXPECT_EQ(box->windowType(), Qt::Dialog);
                EXPECT_FALSE(desktop::hasMinimizeButton(box));
                EXPECT_FALSE(desktop::hasZoomButton(box));
                EXPECT_TRUE(box->windowFlags() & Qt::WindowCloseButtonHint);
                answered = true;
                QTest::keyClick(box, Qt::Key_Return);
            });
        EXPECT_TRUE(answered);
        // An empty title must come out as the name set above; a given title is kept as it is.
        EXPECT_EQ(shown, title.isEmpty() ? QStringLiteral("Kavelin") : title);
    }

    desktop::FileRequest f;
    f.parent = &window;
    bool checked = false;
    answerRealDialog<QFileDialog>([&] { return desktop::dialogs().openFiles(f); },
        [&](QFileDialog* d) {
            checked = true;
            EXPECT_EQ(d->windowType(), Qt::Dialog);
            EXPECT_FALSE(desktop::hasMinimizeButton(d));
            EXPECT_FALSE(desktop::hasZoomButton(d));
            // Rejecting closes the chooser without a choice; only its window framing is checked
            // here.
            d->reject();
        });
    EXPECT_TRUE(checked);
    QCoreApplication::setApplicationName(ownName);
}

TEST(Dialogs, FolderChooserShowsTheRequestedCaptionAndPromptAndAnswersTheFolder)
{
    QWidget window;
    window.show();
    const QString folder = testsupport::freshFolder(QStringLiteral("choose"));

    desktop::FileRequest r;
    r.parent = &window;
    r.title = QStringLiteral("Where to?");
    r.prompt = QStringLiteral("Pick a folder");
    r.actionButton = QStringLiteral("Save & Go");
    // The chooser starts in this folder, so accepting at once answers that folder.
    r.folder = folder;

    QString caption, prompt;
    bool checked = false;
    const auto show = [&] { return desktop::dialogs().chooseFolder(r); };
    const QString answer = answerRealDialog<QFileDialog>(show, [&](QFileDialog* d) {
        checked = true;
        EXPECT_EQ(d->windowModality(), Qt::WindowModal);
        EXPECT_EQ(d->windowTitle(), r.title);
        // The prompt is looked up as a QLabel named "prompt"; if there is none, the prompt stays
        // empty and the check after the dialog fails.
        if (auto* label = d->findChild<QLabel*>(QStringLiteral("prompt"))) prompt = label->text();
        QPushButton* accept = nullptr;
        // The accepting button is found by its AcceptRole in the chooser's button box; if several
        // have that role, the last one wins.
        if (auto* box = d->findChild<QDialogButtonBox*>())
            for (QAbstractButton* b : box->buttons())
                if (box->buttonRole(b) == QDialogButtonBox::AcceptRole)
                    accept = qobject_cast<QPushButton*>(b);
        // The dialog is rejected so that show() returns instead of blocking the test.
        if (!accept) {
            ADD_FAILURE() << "no accepting button";
            d->reject();
            return;
        }
        caption = accept->text();
        // Every button has an access key, none taken twice, and none the key of a field's label.
        QStringList keys;
        // Only labels tied to a field through a buddy count, and only when they carry a key.
        for (QLabel* l : d->findChildren<QLabel*>())
            if (l->buddy() && !desktop::accessKey(l->text()).isNull()) keys << desktop::accessKey(l->text());
        for (QPushButton* b : d->findChildren<QPushButton*>()) {
            EXPECT_FALSE(desktop::accessKey(b->text()).isNull()) << b->text().toStdString();
            keys << desktop::accessKey(b->text());
        }
        // Set and list sizes are equal only if no key repeats; two buttons both keyed on S would
        // make the set one smaller.
        EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), keys.size())
            << keys.join(',').toStdString();
        // Accepting without navigating answers the starting folder.
        accept->click();
    });
    EXPECT_TRUE(checked);
    // The language file's "&" is a character, not a mnemonic.
    EXPECT_EQ(desktop::withoutAccessKey(caption), QStringLiteral("Save && Go"));
    EXPECT_EQ(prompt, r.prompt);
    EXPECT_EQ(answer, folder);
}

TEST(Dialogs, InstalledFakeAnswersInTurnThenDefaults)
{
    // The fake answers from its queues in order: the first message gets Cancel and the next the
    // default Action, while the first file call gets the two paths and the next an empty answer.
    auto fake = std::make_shared<RecordingDialogs>();
    fake->messageAnswers = { desktop::MessageAnswer::Cancel };
    fake->fileAnswers = { { QStringLiteral("/a"), QStringLiteral("/b") } };
    desktop::setDialogs(fake);
    desktop::MessageRequest m;
    m.message = QStringLiteral("q");
    EXPECT_EQ(desktop::dialogs().message(m), desktop::MessageAnswer::Cancel);
    EXPECT_EQ(desktop::dialogs().message(m), desktop::MessageAnswer::Action);
    EXPECT_EQ(desktop::dialogs().openFiles({}), (QStringList { QStringLiteral("/a"), QStringLiteral("/b") }));
    EXPECT_TRUE(desktop::dialogs().chooseFolder({}).isEmpty());
    // Each call is recorded, including those answered by default; openFiles and chooseFolder both
    // count as file requests.
    EXPECT_EQ(fake->messages.size(), 2);
    EXPECT_EQ(fake->fileRequests.size(), 2);
    // Passing nullptr removes the fake, and dialogs() then hands out something other than a
    // RecordingDialogs.
    desktop::setDialogs(nullptr);
    EXPECT_EQ(dynamic_cast<RecordingDialogs*>(&desktop::dialogs()), nullptr);
}

} // namespace
