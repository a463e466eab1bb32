#include "operations/winCompress.h"
#include "app/App.h"
#include "core/ByteText.h"
#include "core/Multilingual.h"
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

namespace {
claSheetInstance<winCompress> g_compress;

constexpr int SheetWidth = 504;
constexpr int SheetHeight = 183;
using Multilingual::Text;
} // namespace

winCompress& CompressWindow(const QString& heading)
{
    return g_compress.Get(heading);
}

bool CompressWindowExists()
{
    return g_compress.Exists();
}

void CloseCompressWindow()
{
    g_compress.Close();
}

winCompress::winCompress(QWidget* parent, const QString& headingText)
    : claDialogWindow(parent)
{
    setObjectName(QStringLiteral("winCompress"));
    setWindowTitle(QString()); // a sheet has no title of its own

    heading = NewHeading(this, "StaticText1", { 0, 14, SheetWidth, 20 }, headingText);

    methodLabel = NewLabel(this, "StaticText2", { 20, 79, 136, 20 });
    methodLabel->setText(Text("CompressCompressMethod"));

    pusOK = new claDialogButton(this);
    pusOK->setObjectName(QStringLiteral("pusOK"));
    pusOK->setGeometry(361, 143, 123, 20);

    pusCancel = new claDialogButton(this);
    pusCancel->setObjectName(QStringLiteral("pusCancel"));
    pusCancel->setGeometry(242, 143, 107, 20);

    popCompress = new QComboBox(this);
    popCompress->setObjectName(QStringLiteral("popCompress"));
    popCompress->setGeometry(295, 78, 189, 20);
    popCompress->addItem(Text("CompressCompressZip"), QStringLiteral("zip"));
    popCompress->setCurrentIndex(0);

    labPassword = NewLabel(this, "labPassword", { 20, 111, 228, 20 });
    labPassword->setText(Text("CompressCompressPassword"));

    txtPassword = new QLineEdit(this);
    txtPassword->setObjectName(QStringLiteral("txtPassword"));
    txtPassword->setGeometry(295, 110, 189, 22);
    txtPassword->setEchoMode(QLineEdit::Password);

    sizeLabel = NewLabel(this, "StaticText3", { 20, 46, 171, 20 });
    sizeLabel->setText(Text("CompressSize"));

    labFileSize = NewLabel(this, "labFileSize", { 308, 46, 176, 20 }, Qt::AlignRight);
    UpdateStatus();

    setFixedSize(SheetWidth, SheetHeight);

    setTabOrder(pusOK, pusCancel);
    setTabOrder(pusCancel, popCompress);
    setTabOrder(popCompress, txtPassword);
    txtPassword->setFocus();
}

void winCompress::Open()
{
    ActionButton = pusOK;
    CancelButton = pusCancel;
}

void winCompress::ChangeButtonCaption()
{
    if (ActionButton) ActionButton->setText(ButtonCaption(QStringLiteral("ButtonCompress")));
}

void winCompress::UpdateStatus()
{
    labFileSize->setText(FileSize != 0 ? core::formatByteString(FileSize) : Text("CompressNotAvailable"));
}
