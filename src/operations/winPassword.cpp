#include "operations/winPassword.h"
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

namespace {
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

winPassword::winPassword(QWidget* parent)
    : winPassword(QString(), QString(), parent)
{
}

winPassword::winPassword(const QString& title, const QString& message, QWidget* parent)
    : claDialogWindow(parent)
{
    setObjectName(QStringLiteral("winPassword"));
    setWindowTitle(QString()); // a sheet has no title of its own

    staTitle = NewHeading(this, "staTitle", { 0, 20, SheetWidth, 20 }, title);

    staMessage = new QLabel(this);
    staMessage->setObjectName(QStringLiteral("staMessage"));
    staMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    staMessage->setWordWrap(true);
    staMessage->setTextFormat(Qt::PlainText);

    txtPassword = new QLineEdit(this);
    txtPassword->setObjectName(QStringLiteral("txtPassword"));
    txtPassword->setEchoMode(QLineEdit::Password);

    pusCancel = new claDialogButton(this);
    pusCancel->setObjectName(QStringLiteral("pusCancel"));

    pusOK = new claDialogButton(this);
    pusOK->setObjectName(QStringLiteral("pusOK"));
    pusOK->setEnabled(false);

    SetTexts(title, message);

    setTabOrder(pusOK, pusCancel);
    setTabOrder(pusCancel, txtPassword);
    txtPassword->setFocus();

    connect(
        txtPassword, &QLineEdit::textChanged, this, [this](const QString& text) { Event_TextChanged(text); });
}

void winPassword::SetTexts(const QString& title, const QString& message)
{
    staTitle->setText(title);
    staMessage->setText(message);
    // Longer translations take more lines: the sheet grows downwards by what they need beyond two lines.
    const int grow = qMax(0, staMessage->heightForWidth(464) - MessageHeight);
    staMessage->setGeometry(20, 52, 464, MessageHeight + grow);
    txtPassword->setGeometry(20, 98 + grow, 464, 22);
    pusCancel->setGeometry(263, 132 + grow, 107, 20);
    pusOK->setGeometry(386, 132 + grow, 98, 20);
    setFixedSize(SheetWidth, SheetHeight + grow);
}

void winPassword::Open()
{
    ActionButton = pusOK;
    CancelButton = pusCancel;
}

void winPassword::Event_TextChanged(const QString& text)
{
    pusOK->setEnabled(!text.isEmpty());
}
