#pragma once
// The password sheet: asks for the password of an archive, under a title and a message that name it.
#include "operations/claDialogWindow.h"

class QLabel;
class QLineEdit;

class winPassword : public claDialogWindow {
    Q_OBJECT
public:
    explicit winPassword(QWidget* parent = nullptr);
    winPassword(const QString& title, const QString& message, QWidget* parent = nullptr);

    // Shows title and message; the sheet grows downwards by what a longer message needs beyond two lines.
    void SetTexts(const QString& title, const QString& message);

    QLabel* staTitle = nullptr;
    QLabel* staMessage = nullptr;
    QLineEdit* txtPassword = nullptr;
    claDialogButton* pusCancel = nullptr;
    claDialogButton* pusOK = nullptr;

protected:
    void Open() override;

private:
    void Event_TextChanged(const QString& text);
};

// The global accessor: the one password sheet, made on first use.
winPassword& PasswordWindow();
// The same sheet, showing title and message.
winPassword& PasswordWindow(const QString& title, const QString& message);
bool PasswordWindowExists();
// Closes and destroys the sheet; the next PasswordWindow() makes a new one (at once, even before the
// old one is gone, which happens when control returns to the event loop).
void ClosePasswordWindow();
