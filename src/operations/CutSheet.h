#pragma once
// The cut sheet: the part size in megabytes, the number of parts it gives, the size of what is cut and
// the choice to pack it into a zip archive first, optionally with a password, under the heading it was
// made with. OK is enabled only for a usable part size.
#include "operations/DialogWindow.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;

namespace operations {

// What a cut request puts before the user.
struct CutOffer {
    // Total size in bytes of what is cut; 0 means not known (a folder is among the items).
    qint64 totalSize = 0;
    // Several items or a folder can only be cut as one archive: packing is ticked and locked.
    bool packingForced = false;
};

// What the user chose on the cut sheet.
struct CutChoice {
    // False when the sheet ended any way but through its action button; the rest is then empty.
    bool confirmed = false;
    // In whole bytes; a confirmed sheet always gives a usable size.
    qint64 partSize = 0;
    bool pack = false;
    // Empty without packing: a password only ever protects the archive.
    QString password;
};

class CutSheet : public DialogWindow {
    Q_OBJECT
public:
    explicit CutSheet(QWidget* parent = nullptr, const QString& headingText = {});

    // Counts and shows the figures for offer; what the user set on the sheet stays.
    void setOffer(const CutOffer& offer);
    // What the sheet holds now, confirmed when its action button ended the last show.
    CutChoice choice() const;
    // Shows offer window-modal over parent (application-modal without one) and answers the choice; an
    // answer that is not confirmed also comes when the sheet was deleted while it waited.
    CutChoice ask(const CutOffer& offer, QWidget* parent);
    QString headingText() const;

protected:
    void openDialog() override;
    void changeButtonCaption() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildPackingGroup();
    void buildPartSizeBox();
    void buildFigures(const QString& headingText);
    void buildButtons();
    // Renews the part count, the size text and whether OK is enabled.
    void updateStatus();
    void onPackingToggled();
    // Packing ticked and locked: the request packs several items or a folder into one archive.
    bool packsSeveralItems() const;
    bool takesPartSizeKey(const QKeyEvent& key) const;
    // The password label stays enabled; greyed, it takes the colour of disabled text.
    void showPasswordLabelGreyed(bool greyed);

    CutOffer m_offer;
    QLabel* m_heading = nullptr;
    QLabel* m_partSizeLabel = nullptr;
    QComboBox* m_partSizeBox = nullptr;
    QLabel* m_megabytesLabel = nullptr;
    QLabel* m_partCountLabel = nullptr;
    QLabel* m_partCount = nullptr;
    QLabel* m_sizeLabel = nullptr;
    QLabel* m_size = nullptr;
    QGroupBox* m_packingGroup = nullptr;
    QCheckBox* m_compressCheck = nullptr;
    QComboBox* m_methodBox = nullptr;
    QLabel* m_passwordLabel = nullptr;
    QLineEdit* m_passwordField = nullptr;
    DialogButton* m_cancelButton = nullptr;
    DialogButton* m_okButton = nullptr;
};

// The global accessor: the one cut sheet, made on first use with heading (parent: the main window when
// there is one); a sheet that exists keeps its heading.
CutSheet& cutWindow(const QString& heading = {});
bool cutWindowExists();
// Closes and destroys the sheet; the next cutWindow() makes a new one.
void closeCutWindow();

} // namespace operations
