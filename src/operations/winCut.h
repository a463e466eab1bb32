#pragma once
// The cut sheet: the part size in megabytes, the number of parts it gives, the size of what is cut and
// the choice to pack it into a zip archive first, optionally with a password. The heading is
// App().SheetTitle as it was when the sheet was made. OK is enabled only for a usable part size.
#include "operations/claDialogWindow.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;

class winCut : public claDialogWindow {
    Q_OBJECT
public:
    explicit winCut(QWidget* parent = nullptr);

    // Total size in bytes of what is cut; 0 means not known (a folder is among the items).
    qint64 FileSize = 0;
    // Renews the part count, the size text and whether OK is enabled.
    void UpdateStatus();

    QLabel* StaticText1 = nullptr; // heading
    QLabel* StaticText2 = nullptr; // "part size"
    QComboBox* comPartSize = nullptr;
    QLabel* Label1 = nullptr; // "MB"
    QLabel* StaticText6 = nullptr; // "number of parts"
    QLabel* labPartAmount = nullptr;
    QLabel* StaticText3 = nullptr; // "size"
    QLabel* labFileSize = nullptr;
    QGroupBox* groCompress = nullptr;
    QCheckBox* cheCompress = nullptr;
    QComboBox* popCompress = nullptr;
    QLabel* labPassword = nullptr;
    QLineEdit* txtPassword = nullptr;
    claDialogButton* pusCancel = nullptr;
    claDialogButton* pusOK = nullptr;

protected:
    void Open() override;
    void ChangeButtonCaption() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void cheCompress_Action();
    // Packing ticked and locked: the request packs several items or a folder into one archive.
    bool PacksSeveralItems() const;
    bool comPartSize_KeyDown(const class QKeyEvent& key);
    // The password label stays enabled; greyed, it takes the colour of disabled text.
    void ShowPasswordLabelGreyed(bool greyed);
};

// The global accessor: the one cut sheet, made on first use (parent: the main window when there is one).
winCut& CutWindow();
bool CutWindowExists();
// Closes and destroys the sheet; the next CutWindow() makes a new one.
void CloseCutWindow();
