/*
 * Builds the sheet that asks how chosen items are to be compressed. It shows their total size, a
 * method box that offers only zip, and a password field. One shared instance lives in g_compress
 * and is reached through compressWindow. ask fills in the offer, shows the sheet modally within a
 * parent and reads the choice. openDialog binds the OK and Cancel buttons, and choice compares the
 * pressed button against them to tell a confirmation from a cancel.
 */
#include "operations/CompressSheet.h"
#include "app/App.h"
#include "core/ByteText.h"
#include "core/Multilingual.h"
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

namespace operations {

namespace {
// The single sheet that compressWindow, compressWindowExists and closeCompressWindow all work on.
SheetInstance<CompressSheet> g_compress;

// The width is also the heading's width, so the heading spans the whole sheet.
constexpr int SheetWidth = 504;
constexpr int SheetHeight = 183;
using core::multilingual::languageText;
} // namespace

CompressSheet& compressWindow(const QString& heading)
{
    return g_compress.get(heading);
}

bool compressWindowExists()
{
    return g_compress.exists();
}

void closeCompressWindow()
{
    g_compress.close();
}

CompressSheet::CompressSheet(QWidget* parent, const QString& headingText)
    : DialogWindow(parent)
{
    setWindowTitle(QString()); // a sheet has no title of its own

    m_heading = newHeading(this, "headingLabel", { 0, 14, SheetWidth, 20 }, headingText);

    m_methodLabel = newLabel(this, "methodCaption", { 20, 79, 136, 20 });
    m_methodLabel->setText(languageText("CompressCompressMethod"));

    m_okButton = new DialogButton(this);
    m_okButton->setObjectName(QStringLiteral("okButton"));
    m_okButton->setGeometry(361, 143, 123, 20);

    m_cancelButton = new DialogButton(this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setGeometry(242, 143, 107, 20);

    m_methodBox = new QComboBox(this);
    m_methodBox->setObjectName(QStringLiteral("methodBox"));
    m_methodBox->setGeometry(295, 78, 189, 20);
    m_methodBox->addItem(languageText("CompressCompressZip"), QStringLiteral("zip"));
    m_methodBox->setCurrentIndex(0);

    m_passwordLabel = newLabel(this, "passwordLabel", { 20, 111, 228, 20 });
    m_passwordLabel->setText(languageText("CompressCompressPassword"));

    m_passwordField = new QLineEdit(this);
    m_passwordField->setObjectName(QStringLiteral("passwordField"));
    m_passwordField->setGeometry(295, 110, 189, 22);
    m_passwordField->setEchoMode(QLineEdit::Password);

    m_sizeLabel = newLabel(this, "sizeCaption", { 20, 46, 171, 20 });
    m_sizeLabel->setText(languageText("CompressSize"));

    m_size = newLabel(this, "sizeValue", { 308, 46, 176, 20 }, Qt::AlignRight);
    // Gives the size label a text before ask supplies a real offer.
    setOffer({});

    setFixedSize(SheetWidth, SheetHeight);

    // Tab runs OK, Cancel, method, password, and focus starts in the password field.
    setTabOrder(m_okButton, m_cancelButton);
    setTabOrder(m_cancelButton, m_methodBox);
    setTabOrder(m_methodBox, m_passwordField);
    m_passwordField->setFocus();
}

void CompressSheet::openDialog()
{
    actionButton = m_okButton;
    cancelButton = m_cancelButton;
}

void CompressSheet::changeButtonCaption()
{
    // actionButton stays null until openDialog runs, so there may be no caption to set yet.
    if (actionButton) actionButton->setText(buttonCaption(QStringLiteral("ButtonCompress")));
}

void CompressSheet::setOffer(const CompressOffer& offer)
{
    // A total of 0 shows the "not available" text in place of a zero size.
    m_size->setText(offer.totalSize != 0 ? core::formatByteString(offer.totalSize)
                                         : languageText("CompressNotAvailable"));
}

CompressChoice CompressSheet::choice() const
{
    CompressChoice choice;
    // Closing without a button leaves pressedButton empty, so the choice is unconfirmed; the
    // password is read only on confirmation, so a cancel carries an empty one.
    choice.confirmed = pressedButton() && pressedButton() == actionButton;
    if (choice.confirmed) choice.password = m_passwordField->text();
    return choice;
}

CompressChoice CompressSheet::ask(const CompressOffer& offer, QWidget* parent)
{
    setOffer(offer);
    // The sheet may be destroyed while it is shown, for example by closeCompressWindow; the guard
    // then yields a default, unconfirmed choice instead of reading deleted widgets.
    QPointer<CompressSheet> alive(this);
    showModalWithin(parent);
    return alive ? choice() : CompressChoice();
}

QString CompressSheet::headingText() const
{
    return m_heading->text();
}

} // namespace operations
