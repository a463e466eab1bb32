#include "operations/DialogWindow.h"
#include "core/Multilingual.h"
#include "desktop/AccessKeys.h"
#include "desktop/Dialogs.h"
#include "desktop/Windows.h"
#include "operations/Requests.h"
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QShowEvent>
#include <QStyle>
#include <QToolTip>
#include <stdexcept>

namespace operations {

DialogButton::DialogButton(QWidget* parent)
    : QPushButton(parent)
{
    // Return belongs to the window's default button alone, never to whichever button has the focus.
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] { onAction(); });
}

bool DialogButton::action()
{
    return actionHandler && actionHandler();
}

void DialogButton::onAction()
{
    if (action()) return;
    // Thrown, not ignored: the application's event handler reports it, so the fault cannot pass unseen.
    if (!dialogWindow)
        throw std::logic_error("DialogButton \"" + objectName().toStdString()
            + "\" was clicked but belongs to no window and took the click itself");
    dialogWindow->action(this);
}

DialogWindow::DialogWindow(QWidget* parent)
    : QDialog(parent)
{
    desktop::useDialogFrame(this);
}

DialogWindow::~DialogWindow() = default;

void DialogWindow::action(DialogButton* button)
{
    m_pressed = button;
    hide(); // ends the modal loop; the window stays for the caller to read
}

QString DialogWindow::buttonCaption(const QString& key)
{
    return desktop::literalText(core::multilingual::getString(key));
}

void DialogWindow::runOpen()
{
    if (m_opened) return;
    m_opened = true;
    openDialog();
    if (actionButton) {
        actionButton->setText(buttonCaption(QStringLiteral("ButtonOK")));
        actionButton->dialogWindow = this;
        actionButton->setDefault(true);
    }
    if (cancelButton) {
        cancelButton->setText(buttonCaption(QStringLiteral("ButtonCancel")));
        cancelButton->dialogWindow = this;
    }
    // Plain push buttons of a subclass too: a focused button must not take Return from the default one.
    for (QPushButton* b : findChildren<QPushButton*>())
        b->setAutoDefault(false);
    changeButtonCaption();
    desktop::assignAccessKeys(this);
}

void DialogWindow::showEvent(QShowEvent* e)
{
    if (!e->spontaneous()) {
        runOpen();
        m_pressed = nullptr; // every show asks anew
    }
    QDialog::showEvent(e); // places a window-modal dialog over its parent
}

void DialogWindow::keyPressEvent(QKeyEvent* e)
{
    // Escape is the cancel button's, and nothing at all without one (QDialog would reject the window).
    if (e->matches(QKeySequence::Cancel)) {
        if (cancelButton) cancelButton->click();
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e); // Return and Enter press the enabled default button
}

void DialogWindow::refuseNestedShow() const
{
    if (m_inModal)
        throw std::logic_error("DialogWindow shown modally while it is already waiting for an answer");
}

DialogButton* DialogWindow::showModal()
{
    refuseNestedShow();
    if (isVisible()) hide(); // a change of modality takes effect at the next show
    setWindowModality(Qt::ApplicationModal);
    return runModal();
}

DialogButton* DialogWindow::showModalWithin(QWidget* parent)
{
    refuseNestedShow();
    if (isVisible()) hide();
    if (parentWidget() != parent) setParent(parent, windowFlags());
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    return runModal();
}

DialogButton* DialogWindow::runModal()
{
    m_pressed = nullptr;
    m_inModal = true;
    // The window may be deleted while it waits (its parent closed): then nothing of it may be touched.
    QPointer<DialogWindow> alive(this);
    try {
        exec();
    } catch (...) {
        if (alive) m_inModal = false;
        throw;
    }
    if (!alive) return nullptr;
    m_inModal = false;
    return m_pressed;
}

QString DialogHeading::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

void DialogHeading::paintEvent(QPaintEvent* e)
{
    const QString shown = shownText();
    if (shown == text()) {
        QLabel::paintEvent(e);
        return;
    }
    QPainter p(this);
    style()->drawItemText(
        &p, contentsRect(), int(alignment()), palette(), isEnabled(), shown, foregroundRole());
}

bool DialogHeading::event(QEvent* e)
{
    if (e->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        // Only a heading that lost its middle has more to show.
        if (shownText() != text())
            QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), text(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(e);
}

QLabel* DialogWindow::newLabel(QWidget* parent, const char* name, const QRect& frame, Qt::Alignment align)
{
    return setUpLabel(new QLabel(parent), name, frame, align);
}

QLabel* DialogWindow::setUpLabel(QLabel* label, const char* name, const QRect& frame, Qt::Alignment align)
{
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(frame);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);
    label->setAlignment(align | Qt::AlignVCenter);
    return label;
}

QLabel* DialogWindow::newHeading(QWidget* parent, const char* name, const QRect& frame, const QString& text)
{
    QLabel* heading = setUpLabel(new DialogHeading(parent), name, frame, Qt::AlignHCenter);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    heading->setText(text);
    return heading;
}

QWidget* sheetParent()
{
    return operations::requests().sheetParent();
}

} // namespace operations
