/*
 * Builds the compress sheet and runs it as a modal question. One sheet is kept by g_compress and
 * reached through CompressWindow, CompressWindowExists and CloseCompressWindow. ask() puts the
 * offer's size into the size label and shows the sheet within the parent. If the sheet still
 * exists afterwards, it returns choice(), which counts as confirmed only when the pressed button
 * is the one Open() made the action button.
 */
#include "operations/winCompress.h"
#include "app/App.h"
#include "core/ByteText.h"
#include "core/Multilingual.h"
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

namespace {
// The one sheet shared by the three accessors below.
claSheetInstance<winCompress> g_compress;

constexpr int SheetWidth = 504;
constexpr int SheetHeight = 183;
using Multilingual::Text;
} // namespace

winCompress& CompressWindow(const QString& heading)
{
    return g_compress.Get(heading);
}

bool CompressWindowExists()
{
    return g_compress.Exists();
}

void CloseCompressWindow()
{
    g_compress.Close();
}

winCompress::winCompress(QWidget* parent, const QString& headingText)
    : claDialogWindow(parent)
{
    setObjectName(QStringLiteral("winCompress"));
    setWindowTitle(QString()); // a sheet has no title of its own

    m_heading = NewHeading(this, "StaticText1", { 0, 14, SheetWidth, 20 }, headingText);

    m_methodLabel = NewLabel(this, "StaticText2", { 20, 79, 136, 20 });
    m_methodLabel->setText(Text("CompressCompressMethod"));

    m_okButton = new claDialogButton(this);
    m_okButton->setObjectName(QStringLiteral("pusOK"));
    m_okButton->setGeometry(361, 143, 123, 20);

    m_cancelButton = new claDialogButton(this);
    m_cancelButton->setObjectName(QStringLiteral("pusCancel"));
    m_cancelButton->setGeometry(242, 143, 107, 20);

    m_methodBox = new QComboBox(this);
    m_methodBox->setObjectName(QStringLiteral("popCompress"));
    m_methodBox->setGeometry(295, 78, 189, 20);
    // The only method; its item data is "zip".
    m_methodBox->addItem(Text("CompressCompressZip"), QStringLiteral("zip"));
    m_methodBox->setCurrentIndex(0);

    m_passwordLabel = NewLabel(this, "labPassword", { 20, 111, 228, 20 });
    m_passwordLabel->setText(Text("CompressCompressPassword"));

    m_passwordField = new QLineEdit(this);
    m_passwordField->setObjectName(QStringLiteral("txtPassword"));
    m_passwordField->setGeometry(295, 110, 189, 22);
    m_passwordField->setEchoMode(QLineEdit::Password);

    m_sizeLabel = NewLabel(this, "StaticText3", { 20, 46, 171, 20 });
    m_sizeLabel->setText(Text("CompressSize"));

    m_size = NewLabel(this, "labFileSize", { 308, 46, 176, 20 }, Qt::AlignRight);
    // Fills the size label at once, so it is not blank before the first ask.
    setOffer({});

    setFixedSize(SheetWidth, SheetHeight);

    setTabOrder(m_okButton, m_cancelButton);
    setTabOrder(m_cancelButton, m_methodBox);
    setTabOrder(m_methodBox, m_passwordField);
    // The user starts in the password field.
    m_passwordField->setFocus();
}

void winCompress::Open()
{
    // choice() compares the pressed button with ActionButton, so confirming depends on this
    // assignment.
    ActionButton = m_okButton;
    CancelButton = m_cancelButton;
}

void winCompress::ChangeButtonCaption()
{
    // The check keeps a call made before Open from touching a missing button.
    if (ActionButton) ActionButton->setText(ButtonCaption(QStringLiteral("ButtonCompress")));
}

void winCompress::setOffer(const CompressOffer& offer)
{
    // A total of 0 means the size is not known, so the label shows the "not available" text rather
    // than a formatted zero.
    m_size->setText(
        offer.totalSize != 0 ? core::formatByteString(offer.totalSize) : Text("CompressNotAvailable"));
}

CompressChoice winCompress::choice() const
{
    CompressChoice choice;
    // A null pressed button never confirms, even when ActionButton is null too.
    choice.confirmed = PressedButton() && PressedButton() == ActionButton;
    // The password is read only on confirm; any other ending leaves it empty.
    if (choice.confirmed) choice.password = m_passwordField->text();
    return choice;
}

CompressChoice winCompress::ask(const CompressOffer& offer, QWidget* parent)
{
    setOffer(offer);
    // The pointer turns null if the sheet is destroyed while it is shown, for example by
    // CloseCompressWindow. A default choice is then returned instead of reading destroyed widgets.
    QPointer<winCompress> alive(this);
    ShowModalWithin(parent);
    return alive ? choice() : CompressChoice();
}

QString winCompress::headingText() const
{
    return m_heading->text();
}
