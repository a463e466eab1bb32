// The cut sheet (part size, part count, packing first) and the compress sheet (size, password).
#include "DesktopTestEnv.h"
#include "DialogDriving.h"
#include "LanguageGuard.h"
#include "SheetControls.h"
#include "TestEnv.h"
#include "app/App.h"
#include "core/ByteText.h"
#include "core/Multilingual.h"
#include "desktop/AccessKeys.h"
#include "desktop/Desktop.h"
#include "operations/CompressSheet.h"
#include "operations/CutSheet.h"
#include "operations/PasswordSheet.h"
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <functional>
#include <gtest/gtest.h>

using platform::Item;
using testsupport::controls;
using testsupport::SheetControls;
using testsupport::showAndAct;

namespace {
using core::multilingual::languageText;

// A control's frame in window coordinates, wherever its parent lies.
QRect frameIn(const QWidget* window, const QWidget* control)
{
    // Maps the control's top-left corner into the window and keeps the control's size. For
    // controls inside packingGroup this adds the group's offset: the check box at 11,12 inside the
    // group at 20,142 comes out at 31,154.
    return QRect(control->mapTo(window, QPoint(0, 0)), control->size());
}

// One expected control: its object name and its frame in window coordinates.
struct Frame {
    const char* name;
    QRect frame;
};

// Checks each named control's frame and visibility, that the sheet has a single fixed size, and
// that every label on it shows plain text on one line and cannot be selected.
void expectLayout(QWidget& sheet, const std::vector<Frame>& frames)
{
    for (const Frame& f : frames) {
        // findChild searches all descendants, so the controls inside the group box are found too.
        QWidget* control = sheet.findChild<QWidget*>(QString::fromLatin1(f.name));
        ASSERT_NE(control, nullptr) << f.name;
        EXPECT_EQ(frameIn(&sheet, control), f.frame) << f.name;
        // isVisibleTo asks whether the control would show together with the sheet, so the check
        // works before the sheet is shown.
        EXPECT_TRUE(control->isVisibleTo(&sheet)) << f.name;
    }
    EXPECT_EQ(sheet.minimumSize(), sheet.maximumSize());
    for (QLabel* label : sheet.findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
        EXPECT_FALSE(label->wordWrap()) << label->objectName().toStdString();
        EXPECT_FALSE(
            label->textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard))
            << label->objectName().toStdString();
    }
}

// The names of the controls that the Tab key visits from the focused one on, until it comes back.
QStringList tabRound()
{
    QStringList names;
    QWidget* start = QApplication::focusWidget();
    // Without a focus there is nothing to start from; the sentinel makes a comparison fail with a
    // readable value.
    if (!start) return { QStringLiteral("no focus") };
    QWidget* at = start;
    do {
        names << at->objectName();
        // Tab is sent to the focused control, and the new focus widget is then read back from the
        // application.
        QTest::keyClick(at, Qt::Key_Tab);
        at = QApplication::focusWidget();
    } while (at && at != start && names.size() < 20);
    return names;
}

// Markup and an ampersand: the headings must show them as they are.
const QString CutHeading = QStringLiteral("Cut \"<b>x</b> & y.iso\"");
const QString CompressHeading = QStringLiteral("Compress \"<b>x</b> & y\"");

// Each test starts from the shipped English texts, and TearDown removes both sheets so the next
// test builds them anew.
class OptionSheet : public ::testing::Test {
protected:
    // Starts with no keys; SetUp then loads the shipped language over them.
    LanguageGuard language { {}, {} };

    // Loads the shipped English language, so captions such as "Part size:" come from the language
    // file.
    void SetUp() override { loadShippedLanguage("01 en"); }
    void TearDown() override
    {
        operations::closeCutWindow();
        operations::closeCompressWindow();
        // Delivers the deferred deletes now, so the closed sheets are gone before the next test
        // asks for new ones.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // cutWindow gives the single cut sheet, making it with this heading when none exists. The
    // sheet is shown modally and act runs while it is up.
    static operations::DialogButton* runCut(const std::function<void(operations::CutSheet&)>& act)
    {
        operations::CutSheet& w = operations::cutWindow(CutHeading);
        return showAndAct([&] { return w.showModal(); }, [&] { return &w; }, [&] { act(w); });
    }
    // The same for the compress sheet.
    static operations::DialogButton* runCompress(const std::function<void(operations::CompressSheet&)>& act)
    {
        operations::CompressSheet& w = operations::compressWindow(CompressHeading);
        return showAndAct([&] { return w.showModal(); }, [&] { return &w; }, [&] { act(w); });
    }
    // The sheet's text colour in a palette group, used to tell whether a label is drawn like
    // active text or like disabled text.
    static QColor textColour(QWidget* w, QPalette::ColorGroup group = QPalette::Active)
    {
        return w->palette().color(group, QPalette::WindowText);
    }
};

using CutSheetTest = OptionSheet;
using CompressSheetTest = OptionSheet;

} // namespace

TEST_F(CutSheetTest, ANewSheetShowsItsControlsAndLeavesTheFiguresEmpty)
{
    // Built but not shown, so the layout and the starting values come from construction alone.
    operations::CutSheet& w = operations::cutWindow(CutHeading);
    operations::cutWindow(QStringLiteral("set later")); // the sheet there keeps its heading
    const SheetControls c(w);
    EXPECT_EQ(w.size(), QSize(504, 275));
    // The buttons end at 372 + 112 = 484, the same right edge as the values. The group ends at 142
    // + 81 = 223, 12 pixels above the buttons at 235, whose bottom at 255 leaves 20 pixels in a
    // height of 275.
    expectLayout(w,
        {
            { "headingLabel", { 0, 14, 504, 20 } },
            { "partSizeCaption", { 20, 46, 136, 20 } },
            { "partSizeBox", { 381, 46, 76, 20 } },
            { "megabytesLabel", { 455, 46, 29, 20 } },
            { "partCountCaption", { 20, 78, 171, 20 } },
            // Right-aligned from the end of its caption on: the right edge is what the eye sees.
            { "partCountValue", { 200, 78, 284, 20 } },
            { "sizeCaption", { 20, 110, 171, 20 } },
            { "sizeValue", { 308, 110, 176, 20 } },
            { "packingGroup", { 20, 142, 464, 81 } },
            { "compressCheck", { 31, 154, 286, 20 } },
            { "methodBox", { 320, 153, 151, 20 } },
            { "passwordLabel", { 51, 186, 228, 20 } },
            { "passwordField", { 320, 185, 151, 22 } },
            { "cancelButton", { 253, 235, 107, 20 } },
            { "okButton", { 372, 235, 112, 20 } },
        });
    // The packing controls are children of the group box, which is why expectLayout maps their
    // frames into the window.
    for (QWidget* inGroup :
        std::initializer_list<QWidget*> { c.compress, c.method, c.passwordLabel, c.password })
        EXPECT_EQ(inGroup->parentWidget(), c.packing) << inGroup->objectName().toStdString();

    // The heading is shown as given, markup and ampersand included.
    EXPECT_EQ(c.heading->text(), QStringLiteral("Cut \"<b>x</b> & y.iso\""));
    EXPECT_TRUE(c.heading->font().bold());
    EXPECT_EQ(c.partSizeLabel->text(), QStringLiteral("Part size:"));
    EXPECT_EQ(c.megabytesLabel->text(), QStringLiteral("MB"));
    EXPECT_EQ(c.partCountLabel->text(), QStringLiteral("Number of parts:"));
    EXPECT_EQ(c.sizeLabel->text(), QStringLiteral("Size:"));
    EXPECT_EQ(c.compress->text(), QStringLiteral("Compress before cutting"));
    EXPECT_EQ(c.passwordLabel->text(), QStringLiteral("Password (optional):"));
    // The group box has no title; the check box inside it names it.
    EXPECT_TRUE(c.packing->title().isEmpty());
    EXPECT_TRUE(c.packing->isEnabled());

    QStringList sizes;
    for (int i = 0; i < c.partSize->count(); ++i)
        sizes << c.partSize->itemText(i);
    // Six sizes in MB are offered.
    EXPECT_EQ(sizes.join(QLatin1Char(' ')), QStringLiteral("10 50 100 200 500 1000"));
    // The third entry, 100 MB, is chosen at the start.
    EXPECT_EQ(c.partSize->currentIndex(), 2);
    EXPECT_EQ(c.partSize->currentText(), QStringLiteral("100"));
    // Editable, so any size can be typed. NoInsert keeps typed sizes out of the list, which stays
    // at six entries, and with no completer a typed "1" is not completed to "10" from the list.
    EXPECT_TRUE(c.partSize->isEditable());
    EXPECT_EQ(c.partSize->insertPolicy(), QComboBox::NoInsert);
    EXPECT_EQ(c.partSize->completer(), nullptr);

    // The method comes from a fixed list of one entry, shown as "Zip" with "zip" as its data.
    EXPECT_FALSE(c.method->isEditable());
    ASSERT_EQ(c.method->count(), 1);
    EXPECT_EQ(c.method->currentText(), QStringLiteral("Zip"));
    EXPECT_EQ(c.method->currentData().toString(), QStringLiteral("zip"));

    // Packing is off at the start, so its method and password are disabled.
    EXPECT_FALSE(c.compress->isChecked());
    EXPECT_TRUE(c.compress->isEnabled());
    EXPECT_FALSE(c.method->isEnabled());
    EXPECT_FALSE(c.password->isEnabled());
    EXPECT_TRUE(c.password->text().isEmpty());
    EXPECT_EQ(c.password->echoMode(), QLineEdit::Password);
    // The password label is enabled but drawn in the colour of disabled text.
    EXPECT_TRUE(c.passwordLabel->isEnabled());
    // First makes sure the palette's disabled and active colours differ, so the next comparison
    // can tell them apart.
    EXPECT_NE(textColour(&w, QPalette::Disabled), textColour(&w));
    // The label stays enabled but borrows the disabled colour, so it looks disabled while packing
    // is off.
    EXPECT_EQ(textColour(c.passwordLabel), textColour(&w, QPalette::Disabled));
    // No background is filled, so only the text colour marks the label.
    EXPECT_FALSE(c.passwordLabel->autoFillBackground());

    // Choosing "100" while the sheet was built ran no handler: the figures wait for the request's offer.
    EXPECT_FALSE(c.ok->isEnabled());
    EXPECT_TRUE(c.partCount->text().isEmpty());
    EXPECT_TRUE(c.size->text().isEmpty());
}

TEST_F(CutSheetTest, AShownSheetStartsInThePartSizeWithItsTextSelected)
{
    // Fetched before the show; runCut then gives the same sheet, so w's controls are the ones the
    // show acts on.
    operations::CutSheet& w = operations::cutWindow(CutHeading);
    QString typed;
    QWidget* focused = nullptr;
    operations::DialogButton* pressed = runCut([&](operations::CutSheet& s) {
        // Read at show: the focus is in the part size.
        focused = QApplication::focusWidget();
        EXPECT_EQ(s.actionButton, controls(s).ok);
        EXPECT_EQ(s.cancelButton, controls(s).cancel);
        EXPECT_TRUE(controls(s).ok->isDefault());
        // The OK caption is the cut sheet's own text; the Cancel caption comes from ButtonCancel.
        EXPECT_EQ(desktop::withoutAccessKey(controls(s).ok->text()), QStringLiteral("Cut"));
        EXPECT_EQ(desktop::withoutAccessKey(controls(s).cancel->text()), languageText("ButtonCancel"));
        // The size's text is selected: digits typed replace it.
        QTest::keyClicks(focused, QStringLiteral("25"));
        typed = controls(s).partSize->currentText();
        controls(s).cancel->click();
    });
    EXPECT_EQ(pressed, controls(w).cancel);
    EXPECT_EQ(focused, controls(w).partSize);
    // "25" replaced the selected "100" entirely.
    EXPECT_EQ(typed, QStringLiteral("25"));
}

TEST_F(CutSheetTest, ALongNameLosesItsMiddleAndShowsWholeInTheTip)
{
    // Hides any earlier tip, asks the widget for its tool tip at (5, 5) and waits up to 500 ms; if
    // no tip shows in that time, the result is an empty string.
    const auto tip = [](QWidget* w) {
        QToolTip::hideText();
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), w->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(w, &help);
        return QTest::qWaitFor([] { return QToolTip::isVisible(); }, 500) ? QToolTip::text() : QString();
    };
    // 120 letters make a name far wider than the 504 pixel sheet.
    const QString name
        = QStringLiteral("Cut \"") + QString(120, QLatin1Char('n')) + QStringLiteral(" end.iso\"");
    for (const QString& heading : { CutHeading, name }) {
        // Failures carry the heading's length, which tells the two passes apart.
        SCOPED_TRACE(heading.size());
        operations::CutSheet& w = operations::cutWindow(heading);
        // Shown and exposed, so the label is laid out on screen before its shown text and its tip
        // are read.
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        auto* label = qobject_cast<operations::DialogHeading*>(controls(w).heading);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), heading);
        // text keeps the whole heading; shownText is what the label actually draws.
        const QString shown = label->shownText();
        if (heading == CutHeading) {
            // The short heading fits, so it is shown whole and gets no tip.
            EXPECT_EQ(shown, heading);
            EXPECT_EQ(tip(label), QString());
        } else {
            EXPECT_TRUE(shown.startsWith(QStringLiteral("Cut \"nnn"))) << shown.toStdString();
            EXPECT_TRUE(shown.endsWith(QStringLiteral(" end.iso\""))) << shown.toStdString();
            // U+2026, the horizontal ellipsis, stands for the middle that was left out.
            EXPECT_TRUE(shown.contains(QChar(0x2026)));
            // The shortened text fits the label's contents width.
            EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
            EXPECT_EQ(tip(label), heading);
        }
        // Closed and deleted before the next pass, because cutWindow would otherwise give back the
        // existing sheet with its first heading.
        operations::closeCutWindow();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The other sheets' headings are the same kind.
    EXPECT_NE(qobject_cast<operations::DialogHeading*>(controls(operations::compressWindow(name)).heading),
        nullptr);
    EXPECT_NE(qobject_cast<operations::DialogHeading*>(
                  controls(operations::passwordWindow(name, QString())).heading),
        nullptr);
    // The fixture's TearDown closes only the cut and compress sheets, so the password sheet is
    // closed here.
    operations::closePasswordWindow();
}

TEST_F(CutSheetTest, CountsThePartsThatTheSizeGives)
{
    const QString MiB2 = QStringLiteral("2 MiB");
    // An MB here is 1,048,576 bytes. 262,144,000 bytes at 100 MB (104,857,600 bytes) is 2.5 parts,
    // rounded up to 3. Exactly 100 MB gives 1, and one byte more gives 2. "05" reads as 5 MB and
    // gives 50; "2.5" reads as 2,621,440 bytes and gives 100.
    const struct {
        qint64 fileSize;
        const char* partSize;
        bool packFirst;
        QString count;
    } cases[] = {
        { 262'144'000, "100", false, QStringLiteral("3") },
        { 104'857'600, "100", false, QStringLiteral("1") },
        { 104'857'601, "100", false, QStringLiteral("2") },
        { 1, "100", false, QStringLiteral("1") },
        { 262'144'000, "05", false, QStringLiteral("50") },
        { 262'144'000, "2.5", false, QStringLiteral("100") },
        { 1'048'576, "0.3", false, QStringLiteral("4") },
        // Packed, 2 MiB that do not shrink grow past 2 MiB: the bound counts the largest archive.
        { 2'097'152, "1", true, QStringLiteral("at most 3") },
        { 2'097'152, "1", false, QStringLiteral("2") },
        { 0, "1", true, QStringLiteral("at most 1") }, // an empty file still makes an archive
        // Counted in the whole bytes the cutter uses: 0.3 MB is 314,572 bytes, not 314,572.8.
        { 943'718, "0.3", false, QStringLiteral("4") },
        // No size known: the count is only a bound, and the sheet can still be confirmed.
        { 0, "100", false, QStringLiteral("at most 0") },
        // 2^43 MB less one: the largest size that still fits 64 bits as bytes.
        { 1'099'511'627'776, "8796093022207", false, QStringLiteral("1") },
    };
    // A new sheet for each row, closed at the row's end, so the rows share no check box or text.
    for (const auto& c : cases) {
        operations::CutSheet& w = operations::cutWindow(CutHeading);
        // The offer carries the file size; the count then follows each later change of the check
        // box and of the text.
        w.setOffer({ c.fileSize });
        controls(w).compress->setChecked(c.packFirst);
        controls(w).partSize->setEditText(QString::fromLatin1(c.partSize));
        const std::string name = std::to_string(c.fileSize) + " at " + c.partSize;
        // Every row has a usable size, so the count is upright and OK is enabled, even when the
        // size is unknown.
        EXPECT_EQ(controls(w).partCount->text(), c.count) << name;
        EXPECT_FALSE(controls(w).partCount->font().italic()) << name;
        EXPECT_TRUE(controls(w).ok->isEnabled()) << name;
        // A size of 0 shows "Not available"; any other size is shown as formatByteString gives it.
        EXPECT_EQ(controls(w).size->text(),
            c.fileSize ? core::formatByteString(c.fileSize) : QStringLiteral("Not available"))
            << name;
        EXPECT_FALSE(controls(w).size->font().italic()) << name;
        operations::closeCutWindow();
    }
    // 262,144,000 bytes read "250 MB", which the next test expects in the size line.
    EXPECT_EQ(core::formatByteString(262'144'000), QStringLiteral("250 MB"));

    // The check box recomputes by itself, whether the user or the request changes it.
    operations::CutSheet& w = operations::cutWindow(CutHeading);
    // 2 MiB at 1 MB gives 2 parts unpacked and at most 3 packed.
    w.setOffer({ 2'097'152 });
    controls(w).partSize->setEditText(QStringLiteral("1"));
    EXPECT_EQ(controls(w).partCount->text(), QStringLiteral("2"));
    controls(w).compress->setChecked(true);
    EXPECT_EQ(controls(w).partCount->text(), QStringLiteral("at most 3"));
    controls(w).compress->setChecked(false);
    EXPECT_EQ(controls(w).partCount->text(), QStringLiteral("2"));
}

// Each text is refused. Some have no digits, a zero, or a size below one byte ("0.0000001" MB is
// about 0.1 byte). Others have an exponent, a dot without digits on one side, a sign, blanks or a
// comma. The rest overflow 64 bits as bytes: 8796093022208 MB is 2^43 × 2^20 = 2^63 bytes.
TEST_F(CutSheetTest, APartSizeThatIsNotUsableCannotBeConfirmed)
{
    operations::CutSheet& w = operations::cutWindow(CutHeading);
    w.setOffer({ 262'144'000 });
    for (const char* text : { "", "0", "0.0", "0.0000001", "abc", "1e3", ".5", "5.", "-1", "+1", " 5", "5 ",
             "1,5", "99999999999999999999", "8796093022208" }) {
        // Each change of the text recomputes by itself.
        controls(w).partSize->setEditText(QStringLiteral("100"));
        // Going back to 100 first makes each refusal a change away from a usable state.
        ASSERT_TRUE(controls(w).ok->isEnabled());
        controls(w).partSize->setEditText(QString::fromLatin1(text));
        // A refused size shows the count as "Not available" in italics and disables OK, while the
        // file size line stays as it was.
        EXPECT_EQ(controls(w).partCount->text(), QStringLiteral("Not available")) << '"' << text << '"';
        EXPECT_TRUE(controls(w).partCount->font().italic()) << '"' << text << '"';
        EXPECT_FALSE(controls(w).ok->isEnabled()) << '"' << text << '"';
        EXPECT_EQ(controls(w).size->text(), QStringLiteral("250 MB")) << '"' << text << '"';
        EXPECT_FALSE(controls(w).size->font().italic()) << '"' << text << '"';
    }
    // One MB less, 2^63 − 2^20 bytes, fits again.
    controls(w).partSize->setEditText(QStringLiteral("8796093022207"));
    EXPECT_TRUE(controls(w).ok->isEnabled());
    EXPECT_FALSE(controls(w).partCount->font().italic());
}

TEST_F(CutSheetTest, ThePartSizeTakesDigitsFromTheKeyboardAndNothingElse)
{
    struct Key {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    };
    // Each of these keys has to leave the text and the cursor as they were and beep: letters,
    // punctuation, editing keys and moving keys alike.
    const Key refused[] = {
        { "a", Qt::Key_A },
        { "A", Qt::Key_A, Qt::ShiftModifier },
        { ".", Qt::Key_Period },
        { "space", Qt::Key_Space },
        { "-", Qt::Key_Minus },
        { "Backspace", Qt::Key_Backspace },
        { "Delete", Qt::Key_Delete },
        { "Left", Qt::Key_Left },
        { "Home", Qt::Key_Home },
        { "Down", Qt::Key_Down }, // would choose the next size of the list
        // A letter with Alt that is no button's access key (Alt+a presses Cancel).
        { "Alt+z", Qt::Key_Z, Qt::AltModifier },
    };
    QStringList after;
    QWidget* focusAfterTab = nullptr;
    QString pasted;
    bool pastedConfirmable = true;
    // Each refused key beeps once; a key that passes makes no sound.
    int beeps = 0;
    int beepsForRefused = -1;
    // Records the desktop calls made during the run and counts those of kind "beep".
    testsupport::ScopedDesktopRecorder recorder([&beeps](const desktop::DesktopCall& call) {
        if (call.kind == QLatin1String("beep")) ++beeps;
    });
    runCut([&](operations::CutSheet& s) {
        // 250 MB on offer, so the count can be checked after typing.
        s.setOffer({ 262'144'000 });
        QWidget* field = QApplication::focusWidget();
        ASSERT_EQ(field, controls(s).partSize);
        QLineEdit* edit = controls(s).partSize->lineEdit();
        // Typed over the selected "100", giving "250".
        QTest::keyClicks(field, QStringLiteral("250"));
        // The cursor goes after the "2", where each refused key is tried.
        edit->setCursorPosition(1);
        for (const Key& k : refused) {
            QTest::keyClick(field, k.key, k.modifiers);
            // Records the text, cursor and selection after each key; every entry has to read "250
            // at 1" with nothing selected.
            after << QStringLiteral("%1: %2 at %3%4")
                         .arg(QLatin1String(k.name), controls(s).partSize->currentText())
                         .arg(edit->cursorPosition())
                         .arg(edit->hasSelectedText() ? QStringLiteral(" selected") : QString());
        }
        // The beeps so far, to compare with the number of refused keys.
        beepsForRefused = beeps;
        // Digits pass, from the main keys and the keypad; so do the edit shortcuts.
        QTest::keyClick(field, Qt::Key_7);
        QTest::keyClick(field, Qt::Key_1, Qt::KeypadModifier);
        after << controls(s).partSize->currentText() + QStringLiteral(" at %1").arg(edit->cursorPosition());
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        after << QStringLiteral("Ctrl+A selects ") + edit->selectedText();
        // 250 MB at 27150 MB per part is a single part.
        EXPECT_EQ(controls(s).partCount->text(), QStringLiteral("1")) << "typing recomputes";

        // Tab leaves the part size for OK, the next control in the Tab round.
        QTest::keyClick(field, Qt::Key_Tab);
        focusAfterTab = QApplication::focusWidget();

        // Pasted text is not filtered; the count judges it.
        controls(s).partSize->setFocus();
        // Pasting over the selection replaces the whole text with "1e3", which the keyboard filter
        // would have refused. The count then refuses it and OK is disabled.
        controls(s).partSize->lineEdit()->selectAll();
        QApplication::clipboard()->setText(QStringLiteral("1e3"));
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        pasted = controls(s).partSize->currentText();
        pastedConfirmable = controls(s).ok->isEnabled();
        controls(s).cancel->click();
    });
    QStringList expected;
    for (const Key& k : refused)
        expected << QStringLiteral("%1: 250 at 1").arg(QLatin1String(k.name));
    expected << QStringLiteral("27150 at 3") << QStringLiteral("Ctrl+A selects 27150");
    EXPECT_EQ(after, expected);
    EXPECT_EQ(pasted, QStringLiteral("1e3"));
    EXPECT_FALSE(pastedConfirmable);
    // The sheet is not closed until TearDown, so cutWindow gives the same sheet back.
    EXPECT_EQ(focusAfterTab, controls(operations::cutWindow(CutHeading)).ok);
    EXPECT_EQ(controls(operations::cutWindow(CutHeading)).partSize->currentText(), QStringLiteral("1e3"));
    // Eleven refused keys, eleven beeps; the digits, Ctrl+A, Tab and the paste add none.
    EXPECT_EQ(beepsForRefused, int(std::size(refused)));
    EXPECT_EQ(beeps, beepsForRefused);
}

TEST_F(CutSheetTest, ChoosingASizeFromTheListRecomputes)
{
    QString before, chosen;
    runCut([&](operations::CutSheet& s) {
        // 2,621,440,000 bytes is 2500 MB: 25 parts at the starting 100 MB.
        s.setOffer({ 2'621'440'000 });
        before = controls(s).partCount->text();
        // The way the list's pop-up chooses a row.
        QComboBox& box = *controls(s).partSize;
        // Opens the pop-up and clicks the middle of its sixth row, the "1000" entry, as a user
        // would.
        box.showPopup();
        QAbstractItemView* list = box.view();
        const QModelIndex row = box.model()->index(5, 0);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
        // 2500 MB at 1000 MB is 2.5 parts, so 3.
        chosen = controls(s).partCount->text();
        controls(s).cancel->click();
    });
    EXPECT_EQ(before, QStringLiteral("25"));
    EXPECT_EQ(chosen, QStringLiteral("3"));
    // The chosen entry stays the sheet's text after the show.
    EXPECT_EQ(controls(operations::cutWindow(CutHeading)).partSize->currentText(), QStringLiteral("1000"));
}

TEST_F(CutSheetTest, PackingFirstEnablesItsMethodAndPasswordWhoeverTicksIt)
{
    const struct {
        const char* name;
        std::function<void(operations::CutSheet&)> tick;
        bool lockedAfter;
        QString count;
    } cases[] = {
        { "the user clicks",
            [](operations::CutSheet& s) { QTest::mouseClick(controls(s).compress, Qt::LeftButton); }, false,
            QStringLiteral("at most 3") },
        // The request makes packing compulsory (several items or a folder): ticked and locked. How many
        // entries there are is not known to the sheet, so it gives no bound.
        { "the request forces it",
            [](operations::CutSheet& s) {
                // A second offer field of true forces packing: the check box is ticked and
                // disabled.
                s.setOffer({ 262'144'000, true });
            },
            true, QStringLiteral("about 3") },
    };
    for (const auto& c : cases) {
        runCut([&](operations::CutSheet& s) {
            // 250 MB unpacked first, so both cases start from 3 parts.
            s.setOffer({ 262'144'000 });
            c.tick(s);
            EXPECT_TRUE(controls(s).compress->isChecked()) << c.name;
            EXPECT_EQ(controls(s).compress->isEnabled(), !c.lockedAfter) << c.name;
            // The group stays enabled even when its check box is locked, so the method and
            // password remain usable.
            EXPECT_TRUE(controls(s).packing->isEnabled()) << c.name;
            EXPECT_TRUE(controls(s).method->isEnabled()) << c.name;
            EXPECT_TRUE(controls(s).password->isEnabled()) << c.name;
            // With packing on, the password label takes the active text colour.
            EXPECT_EQ(textColour(controls(s).passwordLabel), textColour(&s)) << c.name;
            EXPECT_EQ(controls(s).partCount->text(), c.count) << c.name;
            EXPECT_TRUE(controls(s).ok->isEnabled()) << c.name;

            // Cleared again: back as it was, the password kept for whoever reads it.
            controls(s).password->setText(QStringLiteral("pw"));
            // Set from code, the check box clears even when it is locked; the count returns to a
            // plain 3.
            controls(s).compress->setChecked(false);
            EXPECT_FALSE(controls(s).method->isEnabled()) << c.name;
            EXPECT_FALSE(controls(s).password->isEnabled()) << c.name;
            // The typed password stays in the field, although the field is now disabled.
            EXPECT_EQ(controls(s).password->text(), QStringLiteral("pw")) << c.name;
            EXPECT_EQ(textColour(controls(s).passwordLabel), textColour(&s, QPalette::Disabled)) << c.name;
            EXPECT_EQ(controls(s).partCount->text(), QStringLiteral("3")) << c.name;
            controls(s).cancel->click();
        });
        // Closed after each case, so the next case starts from a fresh, unlocked sheet.
        operations::closeCutWindow();
    }
}

TEST_F(CutSheetTest, ReturnConfirmsOnlyAUsableSizeAndEscapeCancels)
{
    enum Ends { Ok, Cancel, None };
    const struct {
        const char* name;
        const char* typed;
        std::function<void(operations::CutSheet&)> act;
        Ends answer;
    } cases[] = {
        { "Return", "5",
            [](operations::CutSheet& s) { QTest::keyClick(controls(s).partSize, Qt::Key_Return); }, Ok },
        { "Enter", "5",
            [](operations::CutSheet& s) {
                QTest::keyClick(controls(s).partSize, Qt::Key_Enter, Qt::KeypadModifier);
            },
            Ok },
        { "Return from the password", "5",
            [](operations::CutSheet& s) {
                controls(s).compress->setChecked(true);
                controls(s).password->setFocus();
                QTest::keyClick(controls(s).password, Qt::Key_Return);
            },
            Ok },
        { "Return with OK disabled, then Escape", "0",
            [](operations::CutSheet& s) {
                QTest::keyClick(controls(s).partSize, Qt::Key_Return);
                EXPECT_TRUE(s.isVisible()) << "Return with OK disabled must leave the sheet up";
                QTest::keyClick(controls(s).partSize, Qt::Key_Escape);
            },
            Cancel },
        { "Escape", "5",
            [](operations::CutSheet& s) { QTest::keyClick(controls(s).partSize, Qt::Key_Escape); }, Cancel },
        { "closed by the window manager", "5", [](operations::CutSheet& s) { s.close(); }, None },
    };
    for (const auto& c : cases) {
        operations::CutSheet& w = operations::cutWindow(CutHeading);
        operations::DialogButton* pressed = runCut([&](operations::CutSheet& s) {
            // A one-byte file, so any usable size gives one part and OK depends only on the size
            // text.
            s.setOffer({ 1 });
            // Typed over the selected "100": "5" is usable, "0" is not.
            QTest::keyClicks(controls(s).partSize, QString::fromLatin1(c.typed));
            c.act(s);
        });
        operations::DialogButton* expected = c.answer == Ok ? controls(w).ok
            : c.answer == Cancel                            ? controls(w).cancel
                                                            : nullptr;
        EXPECT_EQ(pressed, expected) << c.name;
        // Every ending hides the sheet.
        EXPECT_FALSE(w.isVisible()) << c.name;
        // What was typed is what the request reads, and the list stays as it was.
        EXPECT_EQ(controls(w).partSize->currentText(), QString::fromLatin1(c.typed)) << c.name;
        // Typed sizes are never added to the list, which keeps its six entries.
        EXPECT_EQ(controls(w).partSize->count(), 6) << c.name;
        // choice() reads the answer the sheet kept from the show.
        EXPECT_EQ(w.choice().confirmed, c.answer == Ok) << c.name;
        // 5 MB in bytes, 5 × 1,048,576 = 5,242,880, comes only from a confirmed sheet; otherwise
        // the size is 0.
        EXPECT_EQ(w.choice().partSize, c.answer == Ok ? 5 * 1'048'576 : 0) << c.name;
        operations::closeCutWindow();
    }
}

// What the request gets back: the size in whole bytes, packing when it is ticked or forced, and a password
// only for an archive and only from a confirmed sheet.
TEST_F(CutSheetTest, AnswersTheChoiceTheUserConfirmed)
{
    const struct {
        const char* name;
        // The file size, and whether packing is forced.
        operations::CutOffer offer;
        std::function<void(operations::CutSheet&)> act;
        bool confirmed;
        qint64 partSize;
        bool pack;
        QString password;
    } cases[] = {
        { "a size pasted", { 10, false },
            [](operations::CutSheet& s) {
                // 2.5 MB becomes 2,621,440 bytes.
                controls(s).partSize->setEditText(QStringLiteral("2.5"));
                // Return sent to the sheet itself, not to one of its controls, still presses OK.
                QTest::keyClick(&s, Qt::Key_Return);
            },
            true, 2'621'440, false, {} },
        { "packing ticked with a password", { 10, false },
            [](operations::CutSheet& s) {
                // click toggles the check box as a user would.
                controls(s).compress->click();
                QTest::keyClicks(controls(s).password, QStringLiteral("pw"));
                QTest::keyClick(&s, Qt::Key_Return);
            },
            true, 104'857'600, true, QStringLiteral("pw") },
        // The field keeps what was typed; the choice carries it only with the archive it protects.
        { "packing ticked, typed and cleared again", { 10, false },
            [](operations::CutSheet& s) {
                controls(s).compress->click();
                QTest::keyClicks(controls(s).password, QStringLiteral("pw"));
                // The second click clears packing again; the field keeps "pw", but the answer
                // carries no password.
                controls(s).compress->click();
                QTest::keyClick(&s, Qt::Key_Return);
            },
            true, 104'857'600, false, {} },
        { "packing forced", { 0, true }, [](operations::CutSheet& s) { QTest::keyClick(&s, Qt::Key_Return); },
            true, 104'857'600, true, {} },
        { "packing ticked and cancelled", { 10, false },
            [](operations::CutSheet& s) {
                controls(s).compress->click();
                QTest::keyClicks(controls(s).password, QStringLiteral("pw"));
                QTest::keyClick(&s, Qt::Key_Escape);
            },
            false, 0, false, {} },
        { "closed", { 10, true }, [](operations::CutSheet& s) { s.close(); }, false, 0, false, {} },
    };
    for (const auto& c : cases) {
        // A new sheet for each case, closed at the case's end.
        operations::CutSheet& w = operations::cutWindow(CutHeading);
        operations::CutChoice choice;
        showAndAct(
            [&] {
                // ask shows the sheet with the offer and returns the choice. The lambda hands back
                // null because the answer is the captured choice, not a button.
                choice = w.ask(c.offer, nullptr);
                return nullptr;
            },
            [&] { return &w; }, [&] { c.act(w); });
        EXPECT_EQ(choice.confirmed, c.confirmed) << c.name;
        EXPECT_EQ(choice.partSize, c.partSize) << c.name;
        EXPECT_EQ(choice.pack, c.pack) << c.name;
        EXPECT_EQ(choice.password, c.password) << c.name;
        operations::closeCutWindow();
    }
}

// The window a sheet is shown over may go while the sheet waits (the main window closed at quit), and the
// sheet with it: the request gets an answer that is not confirmed, whatever was typed.
TEST_F(CutSheetTest, ASheetDeletedWhileItWaitsAnswersNotConfirmed)
{
    // Made on the heap, so the act can delete it while the sheet waits.
    auto* parent = new QWidget;
    parent->resize(600, 400);
    parent->show();
    QPointer<operations::CutSheet> w = &operations::cutWindow(CutHeading);
    // Starts out confirmed with a stale password, so the test sees ask overwrite every field it
    // checks.
    operations::CutChoice choice { true, 1, true, QStringLiteral("stale") };
    showAndAct(
        [&] {
            choice = w->ask({ 10, false }, parent);
            return nullptr;
        },
        [&]() -> QWidget* { return w; },
        [&] {
            QTest::keyClicks(controls(*w).partSize, QStringLiteral("5"));
            // Deleting the parent takes the sheet with it while ask is still waiting.
            delete parent;
        });
    // The QPointer shows the sheet is gone, and no cut sheet exists any more.
    EXPECT_TRUE(w.isNull());
    EXPECT_FALSE(operations::cutWindowExists());
    EXPECT_FALSE(choice.confirmed);
    // Not confirmed and no size, although "5" had been typed.
    EXPECT_EQ(choice.partSize, 0);
}

TEST_F(CutSheetTest, TabVisitsTheSizeTheButtonsThenTheGroup)
{
    QStringList round;
    runCut([&](operations::CutSheet& s) {
        // An empty offer: no file size.
        s.setOffer({});
        // Packing on, so the method and the password take focus and join the round.
        controls(s).compress->setChecked(true);
        // Starts from the part size, where a shown sheet puts the focus.
        round = tabRound();
        controls(s).cancel->click();
    });
    EXPECT_EQ(round.join(QLatin1Char(' ')),
        QStringLiteral("partSizeBox okButton cancelButton compressCheck methodBox passwordField"));
}

TEST_F(CutSheetTest, EachSheetAfterAClosedOneStartsAnew)
{
    QPointer<operations::CutSheet> first = &operations::cutWindow(CutHeading);
    // Every control is moved away from its start, so the new sheet's values prove a fresh start.
    first->setOffer({ 5 });
    controls(*first).partSize->setEditText(QStringLiteral("7"));
    controls(*first).compress->setChecked(true);
    controls(*first).password->setText(QStringLiteral("secret"));
    // The sheet counts as gone at once, although its object lasts until deferred deletes run.
    operations::closeCutWindow();
    EXPECT_FALSE(operations::cutWindowExists());

    operations::CutSheet& second = operations::cutWindow(CutHeading);
    EXPECT_TRUE(operations::cutWindowExists());
    EXPECT_NE(&second, first.data());
    EXPECT_TRUE(controls(second).size->text().isEmpty());
    EXPECT_EQ(controls(second).partSize->currentText(), QStringLiteral("100"));
    EXPECT_FALSE(controls(second).compress->isChecked());
    EXPECT_TRUE(controls(second).password->text().isEmpty());
    // OK is disabled again, because the new sheet has no offer yet.
    EXPECT_FALSE(controls(second).ok->isEnabled());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    // While a sheet exists, each call gives that same sheet.
    EXPECT_EQ(&operations::cutWindow(CutHeading), &second);
}

TEST_F(CompressSheetTest, ANewSheetShowsItsControlsAndSaysTheSizeIsNotKnown)
{
    operations::CompressSheet& w = operations::compressWindow(CompressHeading);
    // The buttons end at 361 + 123 = 484 with 12 pixels between them (242 + 107 = 349). Their
    // bottom at 163 leaves 20 pixels in a height of 183.
    EXPECT_EQ(w.size(), QSize(504, 183));
    expectLayout(w,
        {
            { "headingLabel", { 0, 14, 504, 20 } },
            { "sizeCaption", { 20, 46, 171, 20 } },
            { "sizeValue", { 308, 46, 176, 20 } },
            { "methodCaption", { 20, 79, 136, 20 } },
            { "methodBox", { 295, 78, 189, 20 } },
            { "passwordLabel", { 20, 111, 228, 20 } },
            { "passwordField", { 295, 110, 189, 22 } },
            { "cancelButton", { 242, 143, 107, 20 } },
            { "okButton", { 361, 143, 123, 20 } },
        });
    // The heading is shown as given, markup and ampersand included.
    EXPECT_EQ(controls(w).heading->text(), QStringLiteral("Compress \"<b>x</b> & y\""));
    EXPECT_TRUE(controls(w).heading->font().bold());
    EXPECT_EQ(controls(w).sizeLabel->text(), QStringLiteral("Size:"));
    EXPECT_EQ(controls(w).methodLabel->text(), QStringLiteral("Format:"));
    EXPECT_EQ(controls(w).passwordLabel->text(), QStringLiteral("Password (optional):"));
    EXPECT_FALSE(controls(w).method->isEditable());
    ASSERT_EQ(controls(w).method->count(), 1);
    EXPECT_EQ(controls(w).method->currentText(), QStringLiteral("Zip"));
    EXPECT_EQ(controls(w).method->currentData().toString(), QStringLiteral("zip"));
    // There is no check box here, so the method and password are enabled from the start.
    EXPECT_TRUE(controls(w).method->isEnabled());
    EXPECT_TRUE(controls(w).password->isEnabled());
    EXPECT_TRUE(controls(w).password->text().isEmpty());
    EXPECT_EQ(controls(w).password->echoMode(), QLineEdit::Password);
    // Nothing is required, so OK is enabled at once.
    EXPECT_TRUE(controls(w).ok->isEnabled());

    // Without an offer the size is "Not available". An offer of 2,097,152 bytes shows "2 MB", and
    // an empty offer brings back "Not available", so each offer replaces the last.
    EXPECT_EQ(controls(w).size->text(), QStringLiteral("Not available"));
    w.setOffer({ 2'097'152 });
    EXPECT_EQ(controls(w).size->text(), QStringLiteral("2 MB"));
    w.setOffer({});
    EXPECT_EQ(controls(w).size->text(), QStringLiteral("Not available"));

    QWidget* focused = nullptr;
    QStringList round;
    operations::DialogButton* pressed = runCompress([&](operations::CompressSheet& s) {
        focused = QApplication::focusWidget();
        EXPECT_EQ(s.actionButton, controls(s).ok);
        EXPECT_EQ(s.cancelButton, controls(s).cancel);
        EXPECT_TRUE(controls(s).ok->isDefault());
        EXPECT_EQ(desktop::withoutAccessKey(controls(s).ok->text()), QStringLiteral("Compress"));
        EXPECT_EQ(desktop::withoutAccessKey(controls(s).cancel->text()), languageText("ButtonCancel"));
        // The focus moves to OK so the round starts there; at show it was in the password field.
        controls(s).ok->setFocus();
        round = tabRound();
        controls(s).cancel->click();
    });
    EXPECT_EQ(pressed, controls(w).cancel);
    EXPECT_EQ(focused, controls(w).password);
    // The heading and labels take no focus, so only four controls are visited.
    EXPECT_EQ(round.join(QLatin1Char(' ')), QStringLiteral("okButton cancelButton methodBox passwordField"));
}

TEST_F(CompressSheetTest, ConfirmsWithAnyPasswordAsTyped)
{
    enum Ends { Ok, Cancel, None };
    const struct {
        const char* name;
        QString typed;
        std::function<void(operations::CompressSheet&)> act;
        Ends answer;
    } cases[] = {
        { "Return without a password", {},
            [](operations::CompressSheet& s) { QTest::keyClick(controls(s).password, Qt::Key_Return); }, Ok },
        { "Return with blanks around", QStringLiteral(" p w "),
            [](operations::CompressSheet& s) { QTest::keyClick(controls(s).password, Qt::Key_Return); }, Ok },
        { "Choosing the only method, then OK", QStringLiteral("pw"),
            [](operations::CompressSheet& s) {
                // Choosing the only entry leaves the data at "zip".
                controls(s).method->setCurrentIndex(0);
                QTest::mouseClick(controls(s).ok, Qt::LeftButton);
            },
            Ok },
        { "Escape", QStringLiteral("pw"),
            [](operations::CompressSheet& s) { QTest::keyClick(controls(s).password, Qt::Key_Escape); },
            Cancel },
        { "closed by the window manager", QStringLiteral("pw"),
            [](operations::CompressSheet& s) { s.close(); }, None },
    };
    for (const auto& c : cases) {
        operations::CompressSheet& w = operations::compressWindow(CompressHeading);
        operations::DialogButton* pressed = runCompress([&](operations::CompressSheet& s) {
            // The password is typed key by key; the empty row types nothing.
            QTest::keyClicks(controls(s).password, c.typed);
            c.act(s);
        });
        operations::DialogButton* expected = c.answer == Ok ? controls(w).ok
            : c.answer == Cancel                            ? controls(w).cancel
                                                            : nullptr;
        EXPECT_EQ(pressed, expected) << c.name;
        // The field keeps exactly what was typed, blanks included, however the sheet ended.
        EXPECT_EQ(controls(w).password->text(), c.typed) << c.name;
        EXPECT_EQ(controls(w).method->currentData().toString(), QStringLiteral("zip")) << c.name;
        // The request gets the password only from a confirmed sheet.
        EXPECT_EQ(w.choice().confirmed, c.answer == Ok) << c.name;
        // A confirmed sheet passes " p w " unchanged, blanks and all; otherwise the password is
        // empty.
        EXPECT_EQ(w.choice().password, c.answer == Ok ? c.typed : QString()) << c.name;
        // After closing, a new sheet has to start with an empty password; the second close removes
        // that new sheet before the next case.
        operations::closeCompressWindow();
        EXPECT_TRUE(controls(operations::compressWindow(CompressHeading)).password->text().isEmpty())
            << c.name;
        operations::closeCompressWindow();
    }
}

TEST_F(OptionSheet, GermanTextsFitOnTheSheets)
{
    loadShippedLanguage("02 de");
    // Makes sure the German texts are loaded before anything is measured.
    ASSERT_EQ(languageText("CutPartCount"), QStringLiteral("Anzahl der Teile:"));
    const QFont standard = QApplication::font();
    // Restores the application font when the test leaves, even when an ASSERT ends it early.
    struct RestoreFont {
        QFont font;
        ~RestoreFont() { QApplication::setFont(font); }
    } restore { standard };
    // The standard font of the test platform and the larger one of a usual desktop.
    for (const qreal points : { standard.pointSizeF(), qreal(11) }) {
        QFont font = standard;
        font.setPointSizeF(points);
        QApplication::setFont(font);
        // The sheets are built after the font change, so they use that font.
        operations::CutSheet& cut = operations::cutWindow(CutHeading);
        operations::CompressSheet& compress = operations::compressWindow(CompressHeading);
        // The longest count a usable size can give for a terabyte packed: a byte per part.
        cut.setOffer({ qint64(1) << 40 });
        controls(cut).compress->setChecked(true);
        controls(cut).partSize->setEditText(QStringLiteral("0.000001"));
        ASSERT_EQ(controls(cut).partCount->text(), QStringLiteral("höchstens 1099862901887"));

        // Both sheets are measured the same way.
        for (QWidget* sheet : std::initializer_list<QWidget*> { &cut, &compress }) {
            // The sheet's own rectangle, which every control has to lie within.
            const QRect inside(QPoint(0, 0), sheet->size());
            for (QWidget* control : sheet->findChildren<QWidget*>()) {
                // The controls of the sheet, not the inner parts of a combo box or its pop-up.
                if (control->window() != sheet || control->objectName().isEmpty()
                    || control->objectName().startsWith(QLatin1String("qt_")))
                    continue;
                const std::string name
                    = control->objectName().toStdString() + " at " + std::to_string(points) + " pt";
                EXPECT_TRUE(inside.contains(frameIn(sheet, control))) << name;
                // Headings are left out of the width check because they shorten long text by
                // themselves.
                const bool heading
                    = control == controls(cut).heading || control == controls(compress).heading;
                if ((qobject_cast<QLabel*>(control) && !heading) || qobject_cast<QCheckBox*>(control)) {
                    // At least its preferred width, so no caption or check box text is cut off.
                    EXPECT_GE(control->width(), control->sizeHint().width()) << name;
                }
            }
        }
        // Closed, so the next font size gets new sheets.
        operations::closeCutWindow();
        operations::closeCompressWindow();
    }
}
