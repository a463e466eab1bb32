// The modal dialog base (captions, the button that ends a show, Return and Escape) and the password sheet.
#include "DesktopTestEnv.h"
#include "DialogDriving.h"
#include "LanguageGuard.h"
#include "RequestWindows.h"
#include "SheetControls.h"
#include "TestEnv.h"
#include "app/App.h"
#include "desktop/AccessKeys.h"
#include "operations/DialogWindow.h"
#include "operations/PasswordSheet.h"
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace testsupport;

namespace {

// Two buttons and a text field that holds the focus, as the program's sheets have.
class TwoButtons : public operations::DialogWindow {
public:
    // withCancel decides whether openDialog hands cancel to the base as its cancel button. A
    // non-empty ownCaption replaces the OK caption when the base asks for captions; an empty one
    // leaves the language's text in place.
    explicit TwoButtons(bool withCancel = true, QString ownCaption = {})
        : m_withCancel(withCancel)
        , m_ownCaption(std::move(ownCaption))
    {
        // The tests aim Return, Enter and Escape at this field, so the keys reach the dialog from
        // a control that is not a button.
        field = new QLineEdit(this);
        ok = new operations::DialogButton(this);
        cancel = new operations::DialogButton(this);
        // A marker text: it must survive when cancel is not registered as the cancel button, and
        // be replaced by the ButtonCancel text when it is.
        cancel->setText(QStringLiteral("untouched"));
        field->setFocus();
    }
    // Shows the dialog modally and runs act while it is up. Returns the button that ended the
    // show, or null when it was closed without one; the tests compare the result with ok, cancel
    // or nullptr.
    operations::DialogButton* run(const std::function<void()>& act)
    {
        return showAndAct([this] { return showModal(); }, [this] { return this; }, act);
    }
    QLineEdit* field;
    operations::DialogButton* ok;
    operations::DialogButton* cancel;
    int captionChanges = 0;

protected:
    // Registers the buttons with the base. Without a cancel button, cancelButton stays null, so
    // Escape does nothing and cancel never becomes one of the dialog's buttons.
    void openDialog() override
    {
        actionButton = ok;
        if (m_withCancel) cancelButton = cancel;
    }
    // Counts its calls, so the tests can see that the base asks for captions once per dialog. The
    // own caption winning over ButtonOK shows that this runs after the language's captions are
    // set.
    void changeButtonCaption() override
    {
        ++captionChanges;
        if (!m_ownCaption.isEmpty()) ok->setText(m_ownCaption);
    }

private:
    bool m_withCancel;
    QString m_ownCaption;
};

// The language keys the base reads for the action caption and the cancel caption; each
// LanguageGuard below gives their values in this order.
const QStringList Keys { QStringLiteral("ButtonOK"), QStringLiteral("ButtonCancel") };

} // namespace

TEST(DialogWindow, TakesItsCaptionsFromTheLanguageWithAnAmpersandShownAsItself)
{
    // "Save & Go" is the caption as the language writes it. Shown on a button, its "&" has to
    // appear doubled so that Qt draws it rather than taking it as an access key mark.
    LanguageGuard language(Keys, { QStringLiteral("Save & Go"), QStringLiteral("Stop") });
    TwoButtons d;
    // No show has run yet, so there is no answer.
    EXPECT_EQ(d.pressedButton(), nullptr);
    EXPECT_EQ(d.run([&] { d.cancel->click(); }), d.cancel);

    EXPECT_EQ(desktop::withoutAccessKey(d.ok->text()), QStringLiteral("Save && Go"));
    // The access key is a letter of the caption, never the character after its "&".
    EXPECT_EQ(desktop::accessKey(d.ok->text()), QLatin1Char('s'));
    EXPECT_EQ(desktop::withoutAccessKey(d.cancel->text()), QStringLiteral("Stop"));
    EXPECT_EQ(d.ok->dialogWindow, &d);
    EXPECT_EQ(d.cancel->dialogWindow, &d);
    // Only OK is the default button, and neither button is autoDefault, so Return goes to OK even
    // with the focus on Cancel, as the table case for the focused Cancel expects.
    EXPECT_TRUE(d.ok->isDefault());
    EXPECT_FALSE(d.cancel->isDefault());
    EXPECT_FALSE(d.ok->autoDefault());
    EXPECT_FALSE(d.cancel->autoDefault());
    // After one show the captions were asked for once.
    EXPECT_EQ(d.captionChanges, 1);

    // Opening runs once: a second show keeps what it made.
    d.ok->setText(QStringLiteral("changed"));
    // A second show of the same dialog: the counter staying at 1 and the changed text surviving
    // show that the opening step does not run again.
    EXPECT_EQ(d.run([&] { d.cancel->click(); }), d.cancel);
    EXPECT_EQ(d.ok->text(), QStringLiteral("changed"));
    EXPECT_EQ(d.captionChanges, 1);
}

TEST(DialogWindow, AKeyMissingFromTheLanguageGivesAnEmptyCaptionOnAWorkingButton)
{
    // No keys at all: the lookup gives empty text for both captions, and OK still ends the show
    // with itself as the answer.
    LanguageGuard language({}, {});
    TwoButtons d;
    EXPECT_EQ(d.run([&] { QTest::mouseClick(d.ok, Qt::LeftButton); }), d.ok);
    EXPECT_EQ(d.ok->text(), QString());
    EXPECT_EQ(d.cancel->text(), QString());
}

TEST(DialogWindow, WithoutACancelButtonOnlyTheActionCaptionIsSetAndEscapeDoesNothing)
{
    LanguageGuard language(Keys, { QStringLiteral("OK"), QStringLiteral("Cancel") });
    // No cancel button, and an own caption "Unpack" that has to replace ButtonOK's "OK".
    TwoButtons d(false, QStringLiteral("Unpack"));
    bool stayedUp = false;
    operations::DialogButton* pressed = d.run([&] {
        // Escape goes to the field; with no cancel button it must not close the dialog, so it is
        // still visible until OK ends the show.
        QTest::keyClick(d.field, Qt::Key_Escape);
        stayedUp = d.isVisible();
        d.ok->click();
    });
    EXPECT_EQ(pressed, d.ok);
    EXPECT_TRUE(stayedUp);
    EXPECT_EQ(d.captionChanges, 1);
    EXPECT_EQ(desktop::withoutAccessKey(d.ok->text()),
        QStringLiteral("Unpack")); // the window's own caption wins over ButtonOK
    EXPECT_EQ(desktop::withoutAccessKey(d.cancel->text()), QStringLiteral("untouched"));
    // The cancel button was never registered, so it knows no window and keeps its marker text.
    EXPECT_EQ(d.cancel->dialogWindow, nullptr);
    EXPECT_EQ(d.cancelButton, nullptr);
}

TEST(DialogWindow, AnswersTheButtonThatEndedIt)
{
    LanguageGuard language(Keys, { QStringLiteral("OK"), QStringLiteral("Cancel") });
    // None stands for a show ended without any button, where the answer is null.
    enum Ends { Ok, Cancel, None };
    const struct {
        const char* name;
        std::function<void(TwoButtons&)> act;
        Ends answer;
    } cases[] = {
        { "click OK", [](TwoButtons& d) { QTest::mouseClick(d.ok, Qt::LeftButton); }, Ok },
        { "click Cancel", [](TwoButtons& d) { QTest::mouseClick(d.cancel, Qt::LeftButton); }, Cancel },
        { "Return", [](TwoButtons& d) { QTest::keyClick(d.field, Qt::Key_Return); }, Ok },
        { "Enter", [](TwoButtons& d) { QTest::keyClick(d.field, Qt::Key_Enter, Qt::KeypadModifier); }, Ok },
        { "Return on the focused Cancel",
            [](TwoButtons& d) {
                // The focus is on Cancel, yet Return still presses OK, because Cancel is not
                // autoDefault.
                d.cancel->setFocus();
                QTest::keyClick(d.cancel, Qt::Key_Return);
            },
            Ok },
        { "Escape", [](TwoButtons& d) { QTest::keyClick(d.field, Qt::Key_Escape); }, Cancel },
        { "closed by the window manager", [](TwoButtons& d) { d.close(); }, None },
        { "Return with OK disabled, then Escape",
            [](TwoButtons& d) {
                // With OK disabled, Return presses nothing, so the dialog stays up until Escape
                // ends it with Cancel.
                d.ok->setEnabled(false);
                QTest::keyClick(d.field, Qt::Key_Return);
                EXPECT_TRUE(d.isVisible()) << "Return with OK disabled must leave the dialog up";
                QTest::keyClick(d.field, Qt::Key_Escape);
            },
            Cancel },
    };
    for (const auto& c : cases) {
        // A fresh dialog for each case, so no answer or state carries over from one case to the
        // next.
        TwoButtons d;
        operations::DialogButton* expected = c.answer == Ok ? d.ok : c.answer == Cancel ? d.cancel : nullptr;
        EXPECT_EQ(d.run([&] { c.act(d); }), expected) << c.name;
        // pressedButton keeps the answer after the show ends, for code that reads it later.
        EXPECT_EQ(d.pressedButton(), expected) << c.name;
        EXPECT_FALSE(d.isVisible()) << c.name;
    }
}

// An action handler that returns true takes the click, and the show goes on. Here the first call
// returns true (calls becomes 1); the second, from Return, returns false (calls is 2), so that
// press ends the show with OK.
TEST(DialogWindow, AButtonHandlerThatTakesTheClickKeepsTheDialogUp)
{
    TwoButtons d;
    int calls = 0;
    d.ok->actionHandler = [&] { return ++calls == 1; }; // takes the first click only
    bool upAfterFirst = false;
    operations::DialogButton* pressed = d.run([&] {
        d.ok->click();
        upAfterFirst = d.isVisible();
        QTest::keyClick(d.field, Qt::Key_Return);
    });
    EXPECT_EQ(pressed, d.ok);
    EXPECT_TRUE(upAfterFirst);
    EXPECT_EQ(calls, 2);
}

TEST(DialogWindow, EveryShowStartsWithoutAnAnswer)
{
    TwoButtons d;
    EXPECT_EQ(d.run([&] { d.ok->click(); }), d.ok);
    // atShow starts as d.ok, the answer of the previous show, so it becomes null only if the
    // second show cleared the answer when it began.
    operations::DialogButton* atShow = d.ok;
    operations::DialogButton* pressed = d.run([&] {
        atShow = d.pressedButton();
        // Closing without a button leaves the answer null, so a stale OK from the first show would
        // show up here.
        d.close();
    });
    EXPECT_EQ(pressed, nullptr);
    EXPECT_EQ(atShow, nullptr);
}

TEST(DialogWindow, AClickOnAButtonOfNoWindowIsAProgrammingFault)
{
    // A DialogButton owned by no dialog: its window is null, so a click has no show to end.
    operations::DialogButton loose;
    EXPECT_THROW(loose.click(), std::logic_error);
    // A handler that returns false does not take the click, so the click still finds no window and
    // throws.
    loose.actionHandler = [] { return false; };
    EXPECT_THROW(loose.click(), std::logic_error);
    bool taken = false;
    // The assignment yields true, so this handler takes the click and nothing throws.
    loose.actionHandler = [&] { return taken = true; };
    EXPECT_NO_THROW(loose.click());
    EXPECT_TRUE(taken);

    // A real click reaches the application's event handler, which reports the fault.
    FakeDialogs dialogs;
    // The handler is removed, so the real click below takes the faulting path.
    loose.actionHandler = nullptr;
    // The name lets the fault report be matched to this button.
    loose.setObjectName(QStringLiteral("looseButton"));
    loose.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&loose));
    // Delivered through the event loop, the click's fault arrives as exactly one message.
    QTest::mouseClick(&loose, Qt::LeftButton);
    ASSERT_EQ(dialogs.fake->messages.size(), 1);
    EXPECT_TRUE(dialogs.fake->messages.first().explanation.contains(QStringLiteral("looseButton")));
}

namespace {

// The heading and the message handed to passwordWindow.
struct SheetTexts {
    QString title;
    QString message;
};

class PasswordSheetTest : public ::testing::Test {
protected:
    // OK and Cancel captions for the sheet's buttons.
    LanguageGuard language { Keys, { QStringLiteral("OK"), QStringLiteral("Cancel") } };
    // Markup and an ampersand: the sheet must show them as they are.
    SheetTexts texts { QStringLiteral("Password for \"<b>x</b> & y.zip\""),
        QStringLiteral("Enter the password of the archive.") };
    // Closes the single password sheet, so the next test builds a new one.
    void TearDown() override { operations::closePasswordWindow(); }

    // passwordWindow with texts gives the sheet, making it when none exists. showModalWithin shows
    // it over parent, or over the whole application when parent is null.
    operations::DialogButton* run(QWidget* parent, const std::function<void(operations::PasswordSheet&)>& act)
    {
        operations::PasswordSheet& w = operations::passwordWindow(texts.title, texts.message);
        return showAndAct([&] { return w.showModalWithin(parent); }, [&] { return &w; }, [&] { act(w); });
    }
};

} // namespace

TEST_F(PasswordSheetTest, AFreshSheetShowsTheTextsItIsGivenAndWaitsForAPassword)
{
    operations::PasswordSheet& w = operations::passwordWindow(texts.title, texts.message);

    // Frames in the sheet's coordinates for a width of 504. The title spans it all and the rest
    // keep 20 pixel margins (20 + 464 = 484). Cancel ends at 263 + 107 = 370, 16 pixels left of
    // OK, which ends at 386 + 98 = 484.
    const struct {
        const char* name;
        QRect frame;
    } frames[] = {
        { "titleLabel", { 0, 20, 504, 20 } },
        { "messageLabel", { 20, 52, 464, 34 } },
        { "passwordField", { 20, 98, 464, 22 } },
        { "cancelButton", { 263, 132, 107, 20 } },
        { "okButton", { 386, 132, 98, 20 } },
    };
    for (const auto& c : frames) {
        QWidget* control = w.findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(control, nullptr) << c.name;
        EXPECT_EQ(control->geometry(), c.frame) << c.name;
    }
    // The buttons end at 132 + 20 = 152, leaving a 20 pixel margin in a height of 172. Equal
    // minimum and maximum sizes keep the sheet from being resized.
    EXPECT_EQ(w.size(), QSize(504, 172));
    EXPECT_EQ(w.minimumSize(), w.maximumSize());

    EXPECT_EQ(controls(w).heading->text(), QStringLiteral("Password for \"<b>x</b> & y.zip\""));
    EXPECT_EQ(controls(w).message->text(), QStringLiteral("Enter the password of the archive."));
    // Plain text, so the title's "<b>" and "&" are shown as typed.
    for (QLabel* l : { controls(w).heading, controls(w).message })
        EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
    EXPECT_TRUE(controls(w).heading->font().bold());
    EXPECT_FALSE(controls(w).heading->wordWrap());
    EXPECT_TRUE(controls(w).message->wordWrap());
    EXPECT_TRUE(w.windowTitle().isEmpty());

    EXPECT_TRUE(controls(w).password->text().isEmpty());
    EXPECT_EQ(controls(w).password->echoMode(), QLineEdit::Password);
    // OK starts disabled because the password field is empty.
    EXPECT_FALSE(controls(w).ok->isEnabled());
    EXPECT_TRUE(controls(w).cancel->isEnabled());
    // Tab goes round the controls that take focus, from OK on.
    QStringList tabOrder;
    // Walks the focus chain from OK round to OK, keeping only widgets whose policy accepts Tab
    // focus, so the labels drop out.
    QWidget* x = controls(w).ok;
    do {
        if (x->focusPolicy() & Qt::TabFocus) tabOrder.append(x->objectName());
        x = x->nextInFocusChain();
    } while (x != controls(w).ok);
    EXPECT_EQ(tabOrder,
        (QStringList {
            QStringLiteral("okButton"), QStringLiteral("cancelButton"), QStringLiteral("passwordField") }));

    QWidget* focused = nullptr;
    operations::DialogButton* pressed = run(nullptr, [&](operations::PasswordSheet& s) {
        // Read while the sheet is shown: the focus is in the password field, although the Tab
        // round starts at OK.
        focused = s.focusWidget();
        EXPECT_EQ(s.actionButton, controls(s).ok);
        EXPECT_EQ(s.cancelButton, controls(s).cancel);
        EXPECT_TRUE(controls(s).ok->isDefault());
        EXPECT_EQ(desktop::withoutAccessKey(controls(s).ok->text()), QStringLiteral("OK"));
        EXPECT_EQ(desktop::withoutAccessKey(controls(s).cancel->text()), QStringLiteral("Cancel"));
        // With no parent, the sheet blocks the whole application.
        EXPECT_EQ(s.windowModality(), Qt::ApplicationModal);
        controls(s).cancel->click();
    });
    EXPECT_EQ(pressed, controls(w).cancel);
    EXPECT_EQ(focused, controls(w).password);
}

TEST_F(PasswordSheetTest, OKIsEnabledExactlyWhileThereIsAPassword)
{
    std::vector<bool> enabled;
    operations::DialogButton* pressed = run(nullptr, [&](operations::PasswordSheet& s) {
        // One letter enables OK; Backspace back to empty disables it again.
        QTest::keyClick(controls(s).password, Qt::Key_A);
        enabled.push_back(controls(s).ok->isEnabled());
        QTest::keyClick(controls(s).password, Qt::Key_Backspace);
        enabled.push_back(controls(s).ok->isEnabled());
        // The third entry records visibility: Return with OK disabled must leave the sheet up.
        QTest::keyClick(controls(s).password, Qt::Key_Return); // nothing: OK is disabled
        enabled.push_back(s.isVisible());
        // The ampersand is typed into the field and kept as it is; with text present, Return
        // presses OK.
        QTest::keyClicks(controls(s).password, QStringLiteral("b&"));
        QTest::keyClick(controls(s).password, Qt::Key_Return);
    });
    // Without texts, passwordWindow gives the sheet that already exists, the one just shown.
    EXPECT_EQ(pressed, controls(operations::passwordWindow()).ok);
    EXPECT_EQ(enabled, (std::vector<bool> { true, false, true }));
    EXPECT_EQ(controls(operations::passwordWindow()).password->text(), QStringLiteral("b&"));
}

TEST_F(PasswordSheetTest, ClosingDestroysTheSheetAndTheNextOneStartsEmpty)
{
    QPointer<operations::PasswordSheet> first = &operations::passwordWindow();
    controls(*first).password->setText(QStringLiteral("typed"));
    // Closing ends passwordWindowExists at once, although the old object lives on until deferred
    // deletes run.
    operations::closePasswordWindow();
    EXPECT_FALSE(operations::passwordWindowExists());
    // A new sheet rather than the old one reused, so nothing typed survives.
    operations::PasswordSheet& second = operations::passwordWindow();
    EXPECT_NE(&second, first.data());
    EXPECT_TRUE(controls(second).password->text().isEmpty());
    EXPECT_FALSE(controls(second).ok->isEnabled());
    // Delivering the deferred deletes destroys the first sheet, and the QPointer becomes null with
    // it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    // While a sheet exists, each call gives that same sheet.
    EXPECT_EQ(&operations::passwordWindow(), &second);
}

TEST_F(PasswordSheetTest, IsWindowModalOverTheParentItIsGiven)
{
    QWidget parent;
    parent.resize(600, 400);
    parent.show();
    Qt::WindowModality modality = Qt::NonModal;
    QWidget* parentWhileUp = nullptr;
    operations::DialogButton* pressed = run(&parent, [&](operations::PasswordSheet& s) {
        // Read while shown: given a parent, the sheet blocks only that window and is its child,
        // yet stays a window of its own.
        modality = s.windowModality();
        parentWhileUp = s.parentWidget();
        EXPECT_TRUE(s.isWindow());
        QTest::keyClick(controls(s).password, Qt::Key_Escape);
    });
    EXPECT_EQ(pressed, controls(operations::passwordWindow()).cancel);
    EXPECT_EQ(modality, Qt::WindowModal);
    EXPECT_EQ(parentWhileUp, &parent);
    // Deletes the sheet now, while parent still exists.
    operations::closePasswordWindow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(PasswordSheetTest, GrowsDownwardsForAMessageOfMoreLines)
{
    operations::PasswordSheet& w = operations::passwordWindow(
        texts.title, QStringLiteral("Das Archiv ist verschlüsselt. ").repeated(12));
    // grow is how much taller than the one-line height of 172 the sheet became. Everything below
    // the message moves down by that amount, while the width stays 504.
    const int grow = w.height() - 172;
    EXPECT_GT(grow, 0);
    EXPECT_EQ(w.width(), 504);
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    // The message label is at least as tall as its text needs at the 464 pixels it is given.
    EXPECT_GE(controls(w).message->height(), controls(w).message->heightForWidth(464));
    EXPECT_EQ(controls(w).message->geometry(), QRect(20, 52, 464, 34 + grow));
    EXPECT_EQ(controls(w).password->geometry(), QRect(20, 98 + grow, 464, 22));
    EXPECT_EQ(controls(w).cancel->geometry(), QRect(263, 132 + grow, 107, 20));
    EXPECT_EQ(controls(w).ok->geometry(), QRect(386, 132 + grow, 98, 20));
}
