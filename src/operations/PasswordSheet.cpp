/*
 * Builds the archive password sheet and keeps one shared instance of it behind free accessor
 * functions. setTexts lays the widgets out at fixed coordinates and grows the sheet for long
 * messages. openDialog hands OK and Cancel to the base window, and ask runs the sheet modally and
 * turns the button pressed into a PasswordChoice. OK stays disabled until the field holds text, so
 * a confirmed choice always carries a password.
 */
#include "operations/PasswordSheet.h"
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

namespace operations {

namespace {
SheetInstance<PasswordSheet> g_password;

// Margins of 20 px on either side leave 464 px, the width setTexts gives the message and the field
// and measures the message with.
constexpr int SheetWidth = 504;
constexpr int SheetHeight = 172;
constexpr int MessageHeight = 34; // two lines
} // namespace

PasswordSheet& passwordWindow()
{
    return g_password.get();
}

PasswordSheet& passwordWindow(const QString& title, const QString& message)
{
    // The shared sheet is reused, so its texts are replaced on every call.
    PasswordSheet& w = g_password.get();
    w.setTexts(title, message);
    return w;
}

bool passwordWindowExists()
{
    return g_password.exists();
}

void closePasswordWindow()
{
    g_password.close();
}

PasswordSheet::PasswordSheet(QWidget* parent)
    : PasswordSheet(QString(), QString(), parent)
{
}

PasswordSheet::PasswordSheet(const QString& title, const QString& message, QWidget* parent)
    : DialogWindow(parent)
{
    setWindowTitle(QString()); // a sheet has no title of its own

    m_title = newHeading(this, "titleLabel", { 0, 20, SheetWidth, 20 }, title);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("messageLabel"));
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);

    m_passwordField = new QLineEdit(this);
    m_passwordField->setObjectName(QStringLiteral("passwordField"));
    m_passwordField->setEchoMode(QLineEdit::Password);

    m_cancelButton = new DialogButton(this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));

    m_okButton = new DialogButton(this);
    m_okButton->setObjectName(QStringLiteral("okButton"));
    // Enabled by onTextChanged once the field is not empty.
    m_okButton->setEnabled(false);

    setTexts(title, message);

    setTabOrder(m_okButton, m_cancelButton);
    setTabOrder(m_cancelButton, m_passwordField);
    m_passwordField->setFocus();

    connect(
        m_passwordField, &QLineEdit::textChanged, this, [this](const QString& text) { onTextChanged(text); });
}

void PasswordSheet::setTexts(const QString& title, const QString& message)
{
    m_title->setText(title);
    m_message->setText(message);
    // Longer translations take more lines: the sheet grows downwards by what they need beyond two lines.
    const int grow = qMax(0, m_message->heightForWidth(464) - MessageHeight);
    m_message->setGeometry(20, 52, 464, MessageHeight + grow);
    m_passwordField->setGeometry(20, 98 + grow, 464, 22);
    m_cancelButton->setGeometry(263, 132 + grow, 107, 20);
    m_okButton->setGeometry(386, 132 + grow, 98, 20);
    setFixedSize(SheetWidth, SheetHeight + grow);
}

void PasswordSheet::openDialog()
{
    actionButton = m_okButton;
    cancelButton = m_cancelButton;
}

PasswordChoice PasswordSheet::ask(QWidget* parent)
{
    QPointer<PasswordSheet> alive(this);
    DialogButton* pressed = showModalWithin(parent);
    PasswordChoice choice;
    // A deleted sheet, or one closed with no button, leaves the choice at Closed.
    if (!alive || !pressed) return choice;
    // actionButton and cancelButton are the ones openDialog set, so the comparison matches OK and
    // Cancel.
    if (pressed == actionButton) {
        choice.ended = PasswordChoice::Ended::Confirmed;
        choice.password = m_passwordField->text();
    } else if (pressed == cancelButton) {
        choice.ended = PasswordChoice::Ended::Cancelled;
    }
    return choice;
}

void PasswordSheet::onTextChanged(const QString& text)
{
    m_okButton->setEnabled(!text.isEmpty());
}

} // namespace operations
