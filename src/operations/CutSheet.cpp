#include "operations/CutSheet.h"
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

namespace operations {

namespace {
SheetInstance<CutSheet> g_cut;

constexpr int SheetWidth = 504;
constexpr int SheetHeight = 275;
// The group box's corner in window coordinates: its controls are laid out in window coordinates too.
constexpr QPoint GroupOrigin { 20, 142 };
using core::multilingual::languageText;

// How many parts of partSize bytes the cutter makes of `bytes`: the last one may be short.
quint64 partsFor(quint64 bytes, qint64 partSize)
{
    const quint64 part = quint64(partSize);
    return bytes / part + (bytes % part != 0 ? 1 : 0);
}

bool isModifierKey(int key)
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

CutSheet& cutWindow(const QString& heading)
{
    return g_cut.get(heading);
}

bool cutWindowExists()
{
    return g_cut.exists();
}

void closeCutWindow()
{
    g_cut.close();
}

CutSheet::CutSheet(QWidget* parent, const QString& headingText)
    : DialogWindow(parent)
{
    setWindowTitle(QString()); // a sheet has no title of its own

    // Made in this order on purpose: access keys are handed out in the order of the sheet's children.
    m_megabytesLabel = newLabel(this, "megabytesLabel", { 455, 46, 29, 20 }, Qt::AlignRight);
    m_megabytesLabel->setText(languageText("CutPartSizeMb"));
    buildPackingGroup();
    buildPartSizeBox();
    buildFigures(headingText);
    buildButtons();
    // Right-aligned, so it reads the same from wherever it starts; it starts right after its caption
    // because "at most" with a count of many digits needs more than the width above the combo box.
    m_partCount = newLabel(this, "partCountValue", { 200, 78, 284, 20 }, Qt::AlignRight);

    setFixedSize(SheetWidth, SheetHeight);

    setTabOrder(m_partSizeBox, m_okButton);
    setTabOrder(m_okButton, m_cancelButton);
    setTabOrder(m_cancelButton, m_compressCheck);
    setTabOrder(m_compressCheck, m_methodBox);
    setTabOrder(m_methodBox, m_passwordField);

    // The user starts in the part size, its text selected so that digits replace it.
    m_partSizeBox->setFocus();
    m_partSizeBox->lineEdit()->selectAll();

    // Keys reach the combo box itself (its line edit is its focus proxy); the line edit is watched too
    // for keys sent to it directly.
    m_partSizeBox->installEventFilter(this);
    m_partSizeBox->lineEdit()->installEventFilter(this);
    connect(m_partSizeBox, &QComboBox::editTextChanged, this, [this] { updateStatus(); });
    connect(m_compressCheck, &QCheckBox::toggled, this, [this] { onPackingToggled(); });
}

// The group box's controls are placed in window coordinates, as the sheet's others are.
void CutSheet::buildPackingGroup()
{
    m_packingGroup = new QGroupBox(this);
    m_packingGroup->setObjectName(QStringLiteral("packingGroup"));
    m_packingGroup->setGeometry(GroupOrigin.x(), GroupOrigin.y(), 464, 81);

    m_compressCheck = new QCheckBox(m_packingGroup);
    m_compressCheck->setObjectName(QStringLiteral("compressCheck"));
    m_compressCheck->setGeometry(QRect(31, 154, 286, 20).translated(-GroupOrigin));
    m_compressCheck->setText(desktop::literalText(languageText("CutCompressBeforeCutUp")));

    m_passwordLabel
        = newLabel(m_packingGroup, "passwordLabel", QRect(51, 186, 228, 20).translated(-GroupOrigin));
    m_passwordLabel->setText(languageText("CutCompressPassword"));

    m_methodBox = new QComboBox(m_packingGroup);
    m_methodBox->setObjectName(QStringLiteral("methodBox"));
    m_methodBox->setGeometry(QRect(320, 153, 151, 20).translated(-GroupOrigin));
    m_methodBox->addItem(languageText("CutCompressZip"), QStringLiteral("zip"));
    m_methodBox->setCurrentIndex(0);

    m_passwordField = new QLineEdit(m_packingGroup);
    m_passwordField->setObjectName(QStringLiteral("passwordField"));
    m_passwordField->setGeometry(QRect(320, 185, 151, 22).translated(-GroupOrigin));
    m_passwordField->setEchoMode(QLineEdit::Password);

    // Packing is off: its method and password wait for the check box. The password label only looks
    // disabled, greyed like the field it names.
    m_methodBox->setEnabled(false);
    m_passwordField->setEnabled(false);
    showPasswordLabelGreyed(true);
}

void CutSheet::buildPartSizeBox()
{
    m_partSizeBox = new QComboBox(this);
    m_partSizeBox->setObjectName(QStringLiteral("partSizeBox"));
    m_partSizeBox->setGeometry(381, 46, 76, 20);
    m_partSizeBox->setEditable(true);
    m_partSizeBox->setInsertPolicy(QComboBox::NoInsert); // Return must not add what was typed to the list
    m_partSizeBox->setCompleter(nullptr);
    m_partSizeBox->addItems({ QStringLiteral("10"), QStringLiteral("50"), QStringLiteral("100"),
        QStringLiteral("200"), QStringLiteral("500"), QStringLiteral("1000") });
    m_partSizeBox->setCurrentIndex(2); // before the handlers are attached: choosing it recomputes nothing
}

void CutSheet::buildFigures(const QString& headingText)
{
    m_heading = newHeading(this, "headingLabel", { 0, 14, SheetWidth, 20 }, headingText);
    m_partSizeLabel = newLabel(this, "partSizeCaption", { 20, 46, 136, 20 });
    m_partSizeLabel->setText(languageText("CutPartSize"));
    m_sizeLabel = newLabel(this, "sizeCaption", { 20, 110, 171, 20 });
    m_sizeLabel->setText(languageText("CutSize"));
    m_size = newLabel(this, "sizeValue", { 308, 110, 176, 20 }, Qt::AlignRight);
    m_partCountLabel = newLabel(this, "partCountCaption", { 20, 78, 171, 20 });
    m_partCountLabel->setText(languageText("CutPartCount"));
}

void CutSheet::buildButtons()
{
    m_okButton = new DialogButton(this);
    m_okButton->setObjectName(QStringLiteral("okButton"));
    m_okButton->setGeometry(372, 235, 112, 20);
    m_okButton->setEnabled(false); // until the first count finds the size usable

    m_cancelButton = new DialogButton(this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setGeometry(253, 235, 107, 20);
}

void CutSheet::openDialog()
{
    actionButton = m_okButton;
    cancelButton = m_cancelButton;
}

void CutSheet::changeButtonCaption()
{
    if (actionButton) actionButton->setText(buttonCaption(QStringLiteral("ButtonCut")));
}

void CutSheet::setOffer(const CutOffer& offer)
{
    m_offer = offer;
    // Ticked before it is locked: the toggle enables the method and the password.
    if (offer.packingForced) m_compressCheck->setChecked(true);
    m_compressCheck->setEnabled(!offer.packingForced);
    updateStatus();
}

CutChoice CutSheet::choice() const
{
    CutChoice choice;
    choice.confirmed = pressedButton() && pressedButton() == actionButton;
    if (!choice.confirmed) return choice;
    choice.partSize = engine::requestrules::partSizeBytes(m_partSizeBox->currentText());
    choice.pack = m_offer.packingForced || m_compressCheck->isChecked();
    if (choice.pack) choice.password = m_passwordField->text();
    return choice;
}

CutChoice CutSheet::ask(const CutOffer& offer, QWidget* parent)
{
    setOffer(offer);
    QPointer<CutSheet> alive(this);
    showModalWithin(parent);
    return alive ? choice() : CutChoice();
}

QString CutSheet::headingText() const
{
    return m_heading->text();
}

void CutSheet::updateStatus()
{
    const qint64 totalSize = m_offer.totalSize;
    const qint64 partSize = engine::requestrules::partSizeBytes(m_partSizeBox->currentText());
    const bool valid = partSize > 0;
    QFont font = m_partCount->font();
    font.setItalic(!valid);
    m_partCount->setFont(font);
    if (valid) {
        // Counted in the part size the cutter will use, whole bytes.
        const QString data = QString::number(partsFor(quint64(totalSize), partSize));
        const QString archive
            = QString::number(partsFor(platform::zip::Writer::largestArchiveOfOneFile(totalSize), partSize));
        if (!m_compressCheck->isChecked())
            m_partCount->setText(totalSize == 0 ? languageText("CutLessThan", data) : data);
        else if (!packsSeveralItems())
            m_partCount->setText(languageText("CutLessThan", archive));
        else if (totalSize != 0)
            // Several items: how many entries and how long their names are is not known here, so there
            // is no bound to give, only what one file of that size would make.
            m_partCount->setText(languageText("CutAbout", archive));
        else
            m_partCount->setText(languageText("CutNotAvailable")); // a folder: nothing to count from
    } else {
        m_partCount->setText(languageText("CutNotAvailable"));
    }
    m_okButton->setEnabled(valid);
    m_size->setText(totalSize != 0 ? core::formatByteString(totalSize) : languageText("CutNotAvailable"));
}

void CutSheet::onPackingToggled()
{
    const bool ticked = m_compressCheck->isChecked();
    updateStatus();
    m_methodBox->setEnabled(ticked);
    showPasswordLabelGreyed(!ticked);
    m_passwordField->setEnabled(ticked);
}

void CutSheet::showPasswordLabelGreyed(bool greyed)
{
    if (!greyed) {
        m_passwordLabel->setPalette(QPalette()); // back to the colours it inherits
        return;
    }
    QPalette palette;
    palette.setColor(
        QPalette::WindowText, m_packingGroup->palette().color(QPalette::Disabled, QPalette::WindowText));
    m_passwordLabel->setPalette(palette);
}

bool CutSheet::packsSeveralItems() const
{
    return m_compressCheck->isChecked() && m_offer.packingForced;
}

bool CutSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress
        && (watched == m_partSizeBox || watched == m_partSizeBox->lineEdit())
        && !takesPartSizeKey(*static_cast<QKeyEvent*>(event))) {
        desktop::beep();
        return true;
    }
    return DialogWindow::eventFilter(watched, event);
}

// The part size takes digits only. Keys that move the focus, end the sheet or reach the edit shortcuts
// (cut, copy, paste, undo) pass; so do the modifier keys themselves, which type nothing. Anything else
// is refused; pasted text is judged by the count alone.
bool CutSheet::takesPartSizeKey(const QKeyEvent& key) const
{
    switch (key.key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        return true;
    default:
        break;
    }
    if (key.modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return true;
    const QString text = key.text();
    if (text.size() == 1 && text.at(0) >= QLatin1Char('0') && text.at(0) <= QLatin1Char('9')) return true;
    return isModifierKey(key.key());
}

} // namespace operations
