#pragma once
// The password sheet: asks for the password of an archive, under a title and a message that name it.
#include "operations/DialogWindow.h"

class QLabel;
class QLineEdit;

namespace operations {

// How the password sheet ended, and what was typed.
struct PasswordChoice {
    enum class Ended { Confirmed, Cancelled, Closed };
    // Closed also when the sheet was deleted while it waited.
    Ended ended = Ended::Closed;
    // Never empty when confirmed (OK needs a password); empty otherwise.
    QString password;
};

class PasswordSheet : public DialogWindow {
    Q_OBJECT
public:
    explicit PasswordSheet(QWidget* parent = nullptr);
    PasswordSheet(const QString& title, const QString& message, QWidget* parent = nullptr);

    // Shows title and message; the sheet grows downwards by what a longer message needs beyond two lines.
    void setTexts(const QString& title, const QString& message);
    // Shows the sheet window-modal over parent (application-modal without one) and answers how it ended.
    PasswordChoice ask(QWidget* parent);

protected:
    void openDialog() override;

private:
    void onTextChanged(const QString& text);

    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
    QLineEdit* m_passwordField = nullptr;
    DialogButton* m_cancelButton = nullptr;
    DialogButton* m_okButton = nullptr;
};

// The global accessor: the one password sheet, made on first use.
PasswordSheet& passwordWindow();
// The same sheet, showing title and message.
PasswordSheet& passwordWindow(const QString& title, const QString& message);
bool passwordWindowExists();
// Closes and destroys the sheet; the next passwordWindow() makes a new one (at once, even before the
// old one is gone, which happens when control returns to the event loop).
void closePasswordWindow();

} // namespace operations
