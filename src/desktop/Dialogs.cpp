#include "desktop/Dialogs.h"
#include "desktop/AccessKeys.h"
#include "desktop/Windows.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace desktop {

QString literalText(QString text)
{
    text.replace(QLatin1Char('&'), QLatin1String("&&"));
    return text;
}

namespace {

// QMessageBox turns a close by the window manager into a press of its escape button (or ignores it when
// there is none); the program wants to know that no button was pressed at all.
class MessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void closeEvent(QCloseEvent* e) override { QDialog::closeEvent(e); }
};

void makeModal(QDialog& d, QWidget* parent)
{
    useDialogFrame(&d);
    d.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
}

// The desktop's own file dialog has no room for a text of ours, so a dialog with a prompt is Qt's.
void addPrompt(QFileDialog& d, const QString& prompt)
{
    if (prompt.isEmpty()) return;
    d.setOption(QFileDialog::DontUseNativeDialog, true);
    auto* label = new QLabel(prompt, &d);
    label->setObjectName(QStringLiteral("prompt"));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (auto* grid = qobject_cast<QGridLayout*>(d.layout()))
        grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    else if (d.layout())
        d.layout()->addWidget(label);
}

// The accepting button's caption, when the request names one; like every button text it is plain text.
// It takes the place of the toolkit's caption and of its access key: the key is given out with the
// dialog's others and kept in the caption, which the dialog sets anew as the selection changes.
void setActionButton(QFileDialog& d, const QString& caption)
{
    if (caption.isEmpty()) return;
    d.setLabelText(QFileDialog::Accept, literalText(caption));
    assignAccessKeys(&d);
    if (auto* box = d.findChild<QDialogButtonBox*>())
        for (QAbstractButton* b : box->buttons())
            if (box->buttonRole(b) == QDialogButtonBox::AcceptRole)
                d.setLabelText(QFileDialog::Accept, b->text());
}

QStringList runFileDialog(QPointer<QFileDialog>& d, QWidget* parent)
{
    makeModal(*d, parent);
    // The toolkit's dialog's buttons without a key of their own (a native dialog has no widgets here).
    assignAccessKeys(d.data());
    const int result = d->exec();
    if (!d) return {};
    const QStringList files = result == QDialog::Accepted ? d->selectedFiles() : QStringList();
    delete d.data();
    return files;
}

class QtDialogs : public Dialogs {
public:
    MessageAnswer message(const MessageRequest& r) override
    {
        // On the heap: closing the parent window during exec() deletes the box with it.
        QPointer<MessageBox> guard(new MessageBox(r.parent));
        MessageBox& box = *guard;
        switch (r.icon) {
        case MessageIcon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
        case MessageIcon::Note:
            box.setIcon(QMessageBox::Information);
            break;
        case MessageIcon::Caution:
            box.setIcon(QMessageBox::Warning);
            break;
        case MessageIcon::Stop:
            box.setIcon(QMessageBox::Critical);
            break;
        }
        // Without a title of its own the box is the program's: a title bar never shows the executable.
        box.setWindowTitle(r.title.isEmpty() ? QGuiApplication::applicationDisplayName() : r.title);
        box.setText(r.message);
        box.setInformativeText(r.explanation);
        if (!r.details.isEmpty()) box.setDetailedText(r.details);

        QPushButton* action = r.actionButton.isEmpty()
            ? box.addButton(QMessageBox::Ok)
            : box.addButton(literalText(r.actionButton), QMessageBox::AcceptRole);
        QPushButton* cancel = nullptr;
        QPushButton* alternate = nullptr;
        if (!r.cancelButton.isEmpty()) {
            cancel = box.addButton(literalText(r.cancelButton), QMessageBox::RejectRole);
            box.setEscapeButton(cancel);
        }
        if (!r.alternateButton.isEmpty())
            alternate = box.addButton(literalText(r.alternateButton), QMessageBox::ActionRole);
        // Return must press the default button, never whichever button has the focus.
        for (QAbstractButton* b : box.buttons())
            if (auto* p = qobject_cast<QPushButton*>(b)) p->setAutoDefault(false);
        action->setAutoDefault(true);
        box.setDefaultButton(action);
        assignAccessKeys(&box);
        makeModal(box, r.parent);

        box.exec();
        if (!guard) return MessageAnswer::None;
        const QAbstractButton* clicked = box.clickedButton();
        MessageAnswer answer = MessageAnswer::None;
        if (!clicked)
            answer = MessageAnswer::None;
        else if (clicked == action)
            answer = MessageAnswer::Action;
        else if (clicked == cancel)
            answer = MessageAnswer::Cancel;
        else if (clicked == alternate)
            answer = MessageAnswer::Alternate;
        delete guard.data();
        return answer;
    }

    QStringList openFiles(const FileRequest& r) override
    {
        QPointer<QFileDialog> d(new QFileDialog(r.parent, r.title, r.folder));
        d->setAcceptMode(QFileDialog::AcceptOpen);
        d->setFileMode(r.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        // Names are matched as the program matches them: "X.ZIP" is no zip archive. The patterns stay out
        // of the filter's name, which would otherwise spell out every one of them.
        d->setFilter(d->filter() | QDir::CaseSensitive);
        d->setOption(QFileDialog::HideNameFilterDetails);
        if (!r.nameFilters.isEmpty()) d->setNameFilters(r.nameFilters);
        addPrompt(*d, r.prompt);
        setActionButton(*d, r.actionButton);
        return runFileDialog(d, r.parent);
    }

    QString chooseFolder(const FileRequest& r) override
    {
        QPointer<QFileDialog> d(new QFileDialog(r.parent, r.title, r.folder));
        d->setAcceptMode(QFileDialog::AcceptOpen);
        d->setFileMode(QFileDialog::Directory);
        d->setOption(QFileDialog::ShowDirsOnly, true);
        addPrompt(*d, r.prompt);
        setActionButton(*d, r.actionButton);
        return runFileDialog(d, r.parent).value(0);
    }
};

std::shared_ptr<Dialogs> g_dialogs; // main thread only

} // namespace

Dialogs& dialogs()
{
    if (g_dialogs) return *g_dialogs;
    static QtDialogs real;
    return real;
}

void setDialogs(std::shared_ptr<Dialogs> d)
{
    g_dialogs = std::move(d);
}

} // namespace desktop
