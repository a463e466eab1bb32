/*
 * Builds the password sheet and runs it as a modal question. One sheet is kept by g_password.
 * PasswordWindow(title, message) reuses that sheet and hands it new texts through SetTexts, which
 * also lays out every control below the message. ask() shows the sheet and maps the pressed button
 * to Confirmed, together with the typed password, or to Cancelled. OK is enabled only while the
 * field holds text.
 */
#include "operations/winPassword.h"
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

namespace {
// The one sheet shared by the accessors below.
claSheetInstance<winPassword> g_password;

constexpr int SheetWidth = 504;
constexpr int SheetHeight = 172;
constexpr int MessageHeight = 34; // two lines
} // namespace

winPassword& PasswordWindow()
{
    return g_password.Get();
}

winPassword& PasswordWindow(const QString& title, const QString& message)
{
    // An existing sheet takes the new texts and is laid out again for them.
    winPassword& w = g_password.Get();
    w.SetTexts(title, message);
    return w;
}

bool PasswordWindowExists()
{
    return g_password.Exists();
}

void ClosePasswordWindow()
{
    g_password.Close();
}

// Delegates with empty texts; SetTexts still places every control.
winPassword::winPassword(QWidget* parent)
    : winPassword(QString(), QString(), parent)
{
}

winPassword::winPassword(const QString& title, const QString& message, QWidget* parent)
    : claDialogWindow(parent)
{
    setObjectName(QStringLiteral("winPassword"));
    setWindowTitle(QString()); // a sheet has no title of its own

    m_title = NewHeading(this, "staTitle", { 0, 20, SheetWidth, 20 }, title);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("staMessage"));
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);

    m_passwordField = new QLineEdit(this);
    m_passwordField->setObjectName(QStringLiteral("txtPassword"));
    m_passwordField->setEchoMode(QLineEdit::Password);

    m_cancelButton = new claDialogButton(this);
    m_cancelButton->setObjectName(QStringLiteral("pusCancel"));

    m_okButton = new claDialogButton(this);
    m_okButton->setObjectName(QStringLiteral("pusOK"));
    // OK starts disabled; onTextChanged enables it with the first character, so an empty password
    // can't be confirmed.
    m_okButton->setEnabled(false);

    // The constructor gives no geometry itself: this call places all controls.
    SetTexts(title, message);

    setTabOrder(m_okButton, m_cancelButton);
    setTabOrder(m_cancelButton, m_passwordField);
    m_passwordField->setFocus();

    connect(
        m_passwordField, &QLineEdit::textChanged, this, [this](const QString& text) { onTextChanged(text); });
}

void winPassword::SetTexts(const QString& title, const QString& message)
{
    m_title->setText(title);
    m_message->setText(message);
    // Longer translations take more lines: the sheet grows downwards by what they need beyond two lines.
    const int grow = qMax(0, m_message->heightForWidth(464) - MessageHeight);
    // Worked example: a message that needs 51 px gives grow 17. The message is then 51 high, the
    // field sits at 115, the buttons at 149, and the sheet is 189 tall.
    m_message->setGeometry(20, 52, 464, MessageHeight + grow);
    m_passwordField->setGeometry(20, 98 + grow, 464, 22);
    m_cancelButton->setGeometry(263, 132 + grow, 107, 20);
    m_okButton->setGeometry(386, 132 + grow, 98, 20);
    setFixedSize(SheetWidth, SheetHeight + grow);
}

void winPassword::Open()
{
    ActionButton = m_okButton;
    CancelButton = m_cancelButton;
}

PasswordChoice winPassword::ask(QWidget* parent)
{
    QPointer<winPassword> alive(this);
    claDialogButton* pressed = ShowModalWithin(parent);
    PasswordChoice choice;
    // A sheet destroyed while shown, or no pressed button, gives the default choice.
    if (!alive || !pressed) return choice;
    if (pressed == ActionButton) {
        choice.ended = PasswordChoice::Ended::Confirmed;
        choice.password = m_passwordField->text();
    } else if (pressed == CancelButton) {
        choice.ended = PasswordChoice::Ended::Cancelled;
    }
    return choice;
}

void winPassword::onTextChanged(const QString& text)
{
    m_okButton->setEnabled(!text.isEmpty());
}
