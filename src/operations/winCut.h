#pragma once
// The cut sheet: the part size in megabytes, the number of parts it gives, the size of what is cut and
// the choice to pack it into a zip archive first, optionally with a password, under the heading it was
// made with. OK is enabled only for a usable part size.
#include "operations/claDialogWindow.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;

class winCut : public claDialogWindow {
    Q_OBJECT
public:
    explicit winCut(QWidget* parent = nullptr, const QString& headingText = {});

    // Total size in bytes of what is cut; 0 means not known (a folder is among the items).
    qint64 FileSize = 0;
    // Renews the part count, the size text and whether OK is enabled.
    void UpdateStatus();

    QLabel* heading = nullptr;
    QLabel* partSizeLabel = nullptr;
    QComboBox* comPartSize = nullptr;
    QLabel* megabytesLabel = nullptr; // "MB"
    QLabel* partCountLabel = nullptr;
    QLabel* labPartAmount = nullptr;
    QLabel* sizeLabel = nullptr;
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

// The global accessor: the one cut sheet, made on first use with heading (parent: the main window when
// there is one); a sheet that exists keeps its heading.
winCut& CutWindow(const QString& heading = {});
bool CutWindowExists();
// Closes and destroys the sheet; the next CutWindow() makes a new one.
void CloseCutWindow();
