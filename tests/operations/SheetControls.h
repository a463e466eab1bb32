#pragma once
// The controls of the program's sheets, found by the object names the sheets give them: tests drive a
// sheet as the user does, through its controls, while the program only hands it values.
#include "operations/DialogWindow.h"
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

namespace testsupport {

// Each is null when the sheet has no such control (the compress sheet has no part size).
class SheetControls {
    const QWidget& m_sheet; // first: the controls below are found through it

public:
    explicit SheetControls(const QWidget& sheet)
        : m_sheet(sheet)
    {
    }
    template <class Control> Control* find(const char* name) const
    {
        return m_sheet.findChild<Control*>(QString::fromLatin1(name));
    }

    QLabel* const heading
        = find<QLabel>("headingLabel") ? find<QLabel>("headingLabel") : find<QLabel>("titleLabel");
    QLabel* const message = find<QLabel>("messageLabel");
    QLabel* const partSizeLabel = find<QLabel>("partSizeCaption"); // the cut sheet's
    QLabel* const methodLabel = find<QLabel>("methodCaption"); // the compress sheet's
    QComboBox* const partSize = find<QComboBox>("partSizeBox");
    QLabel* const megabytesLabel = find<QLabel>("megabytesLabel");
    QLabel* const partCountLabel = find<QLabel>("partCountCaption");
    QLabel* const partCount = find<QLabel>("partCountValue");
    QLabel* const sizeLabel = find<QLabel>("sizeCaption");
    QLabel* const size = find<QLabel>("sizeValue");
    QGroupBox* const packing = find<QGroupBox>("packingGroup");
    QCheckBox* const compress = find<QCheckBox>("compressCheck");
    QComboBox* const method = find<QComboBox>("methodBox");
    QLabel* const passwordLabel = find<QLabel>("passwordLabel");
    QLineEdit* const password = find<QLineEdit>("passwordField");
    operations::DialogButton* const ok = find<operations::DialogButton>("okButton");
    operations::DialogButton* const cancel = find<operations::DialogButton>("cancelButton");
};

inline SheetControls controls(const QWidget& sheet)
{
    return SheetControls(sheet);
}

} // namespace testsupport
