#pragma once
// The compress sheet: the size of what is packed, the packing method (zip only) and an optional password.
// The heading is the one it was made with. It has nothing to validate.
#include "operations/claDialogWindow.h"

class QComboBox;
class QLabel;
class QLineEdit;

class winCompress : public claDialogWindow {
    Q_OBJECT
public:
    explicit winCompress(QWidget* parent = nullptr, const QString& headingText = {});

    // Total size in bytes of what is packed; 0 means not known (a folder is among the items).
    qint64 FileSize = 0;
    // Renews the size text.
    void UpdateStatus();

    QLabel* heading = nullptr;
    QLabel* methodLabel = nullptr;
    QLabel* sizeLabel = nullptr;
    QLabel* labFileSize = nullptr;
    QComboBox* popCompress = nullptr;
    QLabel* labPassword = nullptr;
    QLineEdit* txtPassword = nullptr;
    claDialogButton* pusCancel = nullptr;
    claDialogButton* pusOK = nullptr;

protected:
    void Open() override;
    void ChangeButtonCaption() override;
};

// The global accessor: the one compress sheet, made on first use with heading; a sheet that exists keeps
// its heading.
winCompress& CompressWindow(const QString& heading = {});
bool CompressWindowExists();
// Closes and destroys the sheet; the next CompressWindow() makes a new one.
void CloseCompressWindow();
