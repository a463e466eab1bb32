#include "operations/winCut.h"
#include "app/App.h"
#include "core/ByteText.h"
#include "core/Multilingual.h"
#include "desktop/Desktop.h"
#include "desktop/Dialogs.h"
#include "engine/RequestRules.h"
#include "platform/Zip.h"
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

namespace {
claSheetInstance<winCut> g_cut;

constexpr int SheetWidth = 504;
constexpr int SheetHeight = 275;
// The group box's corner in window coordinates: its controls are laid out in window coordinates too.
constexpr QPoint GroupOrigin { 20, 142 };
using Multilingual::Text;

// How many parts of partSize bytes the cutter makes of `bytes`: the last one may be short.
quint64 PartsFor(quint64 bytes, qint64 partSize)
{
    const quint64 part = quint64(partSize);
    return bytes / part + (bytes % part != 0 ? 1 : 0);
}

bool IsModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return true;
    default:
        return false;
    }
}
} // namespace

winCut& CutWindow(const QString& heading)
{
    return g_cut.Get(heading);
}

bool CutWindowExists()
{
    return g_cut.Exists();
}

void CloseCutWindow()
{
    g_cut.Close();
}

winCut::winCut(QWidget* parent, const QString& headingText)
    : claDialogWindow(parent)
{
    setObjectName(QStringLiteral("winCut"));
    setWindowTitle(QString()); // a sheet has no title of its own

    megabytesLabel = NewLabel(this, "Label1", { 455, 46, 29, 20 }, Qt::AlignRight);
    megabytesLabel->setText(Text("CutPartSizeMb"));

    groCompress = new QGroupBox(this);
    groCompress->setObjectName(QStringLiteral("groCompress"));
    groCompress->setGeometry(GroupOrigin.x(), GroupOrigin.y(), 464, 81);

    cheCompress = new QCheckBox(groCompress);
    cheCompress->setObjectName(QStringLiteral("cheCompress"));
    cheCompress->setGeometry(QRect(31, 154, 286, 20).translated(-GroupOrigin));
    cheCompress->setText(platform::literalText(Text("CutCompressBeforeCutUp")));

    labPassword = NewLabel(groCompress, "labPassword", QRect(51, 186, 228, 20).translated(-GroupOrigin));
    labPassword->setText(Text("CutCompressPassword"));

    popCompress = new QComboBox(groCompress);
    popCompress->setObjectName(QStringLiteral("popCompress"));
    popCompress->setGeometry(QRect(320, 153, 151, 20).translated(-GroupOrigin));
    popCompress->addItem(Text("CutCompressZip"), QStringLiteral("zip"));
    popCompress->setCurrentIndex(0);

    txtPassword = new QLineEdit(groCompress);
    txtPassword->setObjectName(QStringLiteral("txtPassword"));
    txtPassword->setGeometry(QRect(320, 185, 151, 22).translated(-GroupOrigin));
    txtPassword->setEchoMode(QLineEdit::Password);

    comPartSize = new QComboBox(this);
    comPartSize->setObjectName(QStringLiteral("comPartSize"));
    comPartSize->setGeometry(381, 46, 76, 20);
    comPartSize->setEditable(true);
    comPartSize->setInsertPolicy(QComboBox::NoInsert); // Return must not add what was typed to the list
    comPartSize->setCompleter(nullptr);
    comPartSize->addItems({ QStringLiteral("10"), QStringLiteral("50"), QStringLiteral("100"),
        QStringLiteral("200"), QStringLiteral("500"), QStringLiteral("1000") });
    comPartSize->setCurrentIndex(2); // before the handlers are attached: choosing it recomputes nothing

    heading = NewHeading(this, "StaticText1", { 0, 14, SheetWidth, 20 }, headingText);

    partSizeLabel = NewLabel(this, "StaticText2", { 20, 46, 136, 20 });
    partSizeLabel->setText(Text("CutPartSize"));
    sizeLabel = NewLabel(this, "StaticText3", { 20, 110, 171, 20 });
    sizeLabel->setText(Text("CutSize"));
    labFileSize = NewLabel(this, "labFileSize", { 308, 110, 176, 20 }, Qt::AlignRight);
    partCountLabel = NewLabel(this, "StaticText6", { 20, 78, 171, 20 });
    partCountLabel->setText(Text("CutPartCount"));

    pusOK = new claDialogButton(this);
    pusOK->setObjectName(QStringLiteral("pusOK"));
    pusOK->setGeometry(372, 235, 112, 20);
    pusOK->setEnabled(false);

    pusCancel = new claDialogButton(this);
    pusCancel->setObjectName(QStringLiteral("pusCancel"));
    pusCancel->setGeometry(253, 235, 107, 20);

    // Right-aligned, so it reads the same from wherever it starts; it starts right after its caption
    // because "at most" with a count of many digits needs more than the width above the combo box.
    labPartAmount = NewLabel(this, "labPartAmount", { 200, 78, 284, 20 }, Qt::AlignRight);

    setFixedSize(SheetWidth, SheetHeight);

    setTabOrder(comPartSize, pusOK);
    setTabOrder(pusOK, pusCancel);
    setTabOrder(pusCancel, cheCompress);
    setTabOrder(cheCompress, popCompress);
    setTabOrder(popCompress, txtPassword);

    // The user starts in the part size, its text selected so that digits replace it.
    comPartSize->setFocus();
    comPartSize->lineEdit()->selectAll();

    // Packing is off: its method and password wait for the check box. The password label only looks
    // disabled, greyed like the field it names.
    popCompress->setEnabled(false);
    txtPassword->setEnabled(false);
    ShowPasswordLabelGreyed(true);

    // Keys reach the combo box itself (its line edit is its focus proxy); the line edit is watched too
    // for keys sent to it directly.
    comPartSize->installEventFilter(this);
    comPartSize->lineEdit()->installEventFilter(this);
    // The request locks packing on for several items or a folder after it has ticked the box: the count
    // then speaks of another archive.
    cheCompress->installEventFilter(this);
    connect(comPartSize, &QComboBox::editTextChanged, this, [this] { UpdateStatus(); });
    connect(cheCompress, &QCheckBox::toggled, this, [this] { cheCompress_Action(); });
}

void winCut::Open()
{
    ActionButton = pusOK;
    CancelButton = pusCancel;
}

void winCut::ChangeButtonCaption()
{
    if (ActionButton) ActionButton->setText(ButtonCaption(QStringLiteral("ButtonCut")));
}

void winCut::UpdateStatus()
{
    const QString text = comPartSize->currentText();
    const bool valid = requestrules::PartSizeBytes(text) > 0;
    QFont font = labPartAmount->font();
    font.setItalic(!valid);
    labPartAmount->setFont(font);
    if (valid) {
        // Counted in the part size the cutter will use, whole bytes.
        const qint64 partSize = requestrules::PartSizeBytes(text);
        const QString data = QString::number(PartsFor(quint64(FileSize), partSize));
        const QString archive
            = QString::number(PartsFor(platform::zip::Writer::largestArchiveOfOneFile(FileSize), partSize));
        if (!cheCompress->isChecked())
            labPartAmount->setText(FileSize == 0 ? Text("CutLessThan", data) : data);
        else if (!PacksSeveralItems())
            labPartAmount->setText(Text("CutLessThan", archive));
        else if (FileSize != 0)
            // Several items: how many entries and how long their names are is not known here, so there
            // is no bound to give, only what one file of that size would make.
            labPartAmount->setText(Text("CutAbout", archive));
        else
            labPartAmount->setText(Text("CutNotAvailable")); // a folder: nothing to count from
        pusOK->setEnabled(true);
    } else {
        labPartAmount->setText(Text("CutNotAvailable"));
        pusOK->setEnabled(false);
    }
    labFileSize->setText(FileSize != 0 ? core::formatByteString(FileSize) : Text("CutNotAvailable"));
}

void winCut::cheCompress_Action()
{
    const bool ticked = cheCompress->isChecked();
    UpdateStatus();
    popCompress->setEnabled(ticked);
    ShowPasswordLabelGreyed(!ticked);
    txtPassword->setEnabled(ticked);
}

void winCut::ShowPasswordLabelGreyed(bool greyed)
{
    if (!greyed) {
        labPassword->setPalette(QPalette()); // back to the colours it inherits
        return;
    }
    QPalette palette;
    palette.setColor(
        QPalette::WindowText, groCompress->palette().color(QPalette::Disabled, QPalette::WindowText));
    labPassword->setPalette(palette);
}

bool winCut::PacksSeveralItems() const
{
    return cheCompress->isChecked() && !cheCompress->isEnabledTo(groCompress);
}

bool winCut::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && (watched == comPartSize || watched == comPartSize->lineEdit()))
        return comPartSize_KeyDown(*static_cast<QKeyEvent*>(event));
    // Only once the figures are shown: a new sheet leaves them empty for the request's first count.
    if (event->type() == QEvent::EnabledChange && watched == cheCompress && !labFileSize->text().isEmpty())
        UpdateStatus();
    return claDialogWindow::eventFilter(watched, event);
}

// The part size takes digits only. Keys that move the focus, end the sheet or reach the edit shortcuts
// (cut, copy, paste, undo) pass; so do the modifier keys themselves, which type nothing. Anything else
// beeps and is dropped; pasted text is judged by UpdateStatus alone.
bool winCut::comPartSize_KeyDown(const QKeyEvent& key)
{
    switch (key.key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        return false;
    default:
        break;
    }
    if (key.modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
    const QString text = key.text();
    if (text.size() == 1 && text.at(0) >= QLatin1Char('0') && text.at(0) <= QLatin1Char('9')) return false;
    if (IsModifierKey(key.key())) return false;
    platform::beep();
    return true;
}
