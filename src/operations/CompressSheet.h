#pragma once
// The compress sheet: the size of what is packed, the packing method (zip only) and an optional password.
// The heading is the one it was made with. It has nothing to validate.
#include "operations/DialogWindow.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace operations {

// What a compress request puts before the user.
struct CompressOffer {
    // Total size in bytes of what is packed; 0 means not known (a folder is among the items).
    qint64 totalSize = 0;
};

// What the user chose on the compress sheet.
struct CompressChoice {
    // False when the sheet ended any way but through its action button; the password is then empty.
    bool confirmed = false;
    // As typed, blanks and all; empty for none.
    QString password;
};

class CompressSheet : public DialogWindow {
    Q_OBJECT
public:
    explicit CompressSheet(QWidget* parent = nullptr, const QString& headingText = {});

    // Shows the size of offer; what the user typed stays.
    void setOffer(const CompressOffer& offer);
    // What the sheet holds now, confirmed when its action button ended the last show.
    CompressChoice choice() const;
    // Shows offer window-modal over parent (application-modal without one) and answers the choice; an
    // answer that is not confirmed also comes when the sheet was deleted while it waited.
    CompressChoice ask(const CompressOffer& offer, QWidget* parent);
    QString headingText() const;

protected:
    void openDialog() override;
    void changeButtonCaption() override;

private:
    QLabel* m_heading = nullptr;
    QLabel* m_methodLabel = nullptr;
    QLabel* m_sizeLabel = nullptr;
    QLabel* m_size = nullptr;
    QComboBox* m_methodBox = nullptr;
    QLabel* m_passwordLabel = nullptr;
    QLineEdit* m_passwordField = nullptr;
    DialogButton* m_cancelButton = nullptr;
    DialogButton* m_okButton = nullptr;
};

// The global accessor: the one compress sheet, made on first use with heading; a sheet that exists keeps
// its heading.
CompressSheet& compressWindow(const QString& heading = {});
bool compressWindowExists();
// Closes and destroys the sheet; the next compressWindow() makes a new one.
void closeCompressWindow();

} // namespace operations
