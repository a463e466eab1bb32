#pragma once
// The password sheet: asks for the password of an archive. The title and the message are
// App().SheetTitle and App().SheetMessage as they were when the sheet was made.
#include "operations/claDialogWindow.h"

class QLabel;
class QLineEdit;

class winPassword : public claDialogWindow {
    Q_OBJECT
public:
    explicit winPassword(QWidget* parent = nullptr);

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
bool PasswordWindowExists();
// Closes and destroys the sheet; the next PasswordWindow() makes a new one (at once, even before the
// old one is gone, which happens when control returns to the event loop).
void ClosePasswordWindow();
