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
        = find<QLabel>("StaticText1") ? find<QLabel>("StaticText1") : find<QLabel>("staTitle");
    QLabel* const message = find<QLabel>("staMessage");
    QLabel* const partSizeLabel = find<QLabel>("StaticText2"); // the cut sheet's
    QLabel* const methodLabel = find<QLabel>("StaticText2"); // the compress sheet's
    QComboBox* const partSize = find<QComboBox>("comPartSize");
    QLabel* const megabytesLabel = find<QLabel>("Label1");
    QLabel* const partCountLabel = find<QLabel>("StaticText6");
    QLabel* const partCount = find<QLabel>("labPartAmount");
    QLabel* const sizeLabel = find<QLabel>("StaticText3");
    QLabel* const size = find<QLabel>("labFileSize");
    QGroupBox* const packing = find<QGroupBox>("groCompress");
    QCheckBox* const compress = find<QCheckBox>("cheCompress");
    QComboBox* const method = find<QComboBox>("popCompress");
    QLabel* const passwordLabel = find<QLabel>("labPassword");
    QLineEdit* const password = find<QLineEdit>("txtPassword");
    operations::DialogButton* const ok = find<operations::DialogButton>("pusOK");
    operations::DialogButton* const cancel = find<operations::DialogButton>("pusCancel");
};

inline SheetControls controls(const QWidget& sheet)
{
    return SheetControls(sheet);
}

} // namespace testsupport
