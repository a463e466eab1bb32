#include "operations/claDialogWindow.h"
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

claDialogButton::claDialogButton(QWidget* parent)
    : QPushButton(parent)
{
    // Return belongs to the window's default button alone, never to whichever button has the focus.
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] { Event_Action(); });
}

bool claDialogButton::Action()
{
    return ActionHandler && ActionHandler();
}

void claDialogButton::Event_Action()
{
    if (Action()) return;
    // Thrown, not ignored: the application's event handler reports it, so the fault cannot pass unseen.
    if (!dialogWindow)
        throw std::logic_error("claDialogButton \"" + objectName().toStdString()
            + "\" was clicked but belongs to no window and took the click itself");
    dialogWindow->Action(this);
}

claDialogWindow::claDialogWindow(QWidget* parent)
    : QDialog(parent)
{
    platform::useDialogFrame(this);
}

claDialogWindow::~claDialogWindow() = default;

void claDialogWindow::Action(claDialogButton* button)
{
    Pressed = button;
    hide(); // ends the modal loop; the window stays for the caller to read
}

QString claDialogWindow::ButtonCaption(const QString& key)
{
    return platform::literalText(Multilingual::GetString(key));
}

void claDialogWindow::RunOpen()
{
    if (m_opened) return;
    m_opened = true;
    Open();
    if (ActionButton) {
        ActionButton->setText(ButtonCaption(QStringLiteral("ButtonOK")));
        ActionButton->dialogWindow = this;
        ActionButton->setDefault(true);
    }
    if (CancelButton) {
        CancelButton->setText(ButtonCaption(QStringLiteral("ButtonCancel")));
        CancelButton->dialogWindow = this;
    }
    // Plain push buttons of a subclass too: a focused button must not take Return from the default one.
    for (QPushButton* b : findChildren<QPushButton*>())
        b->setAutoDefault(false);
    ChangeButtonCaption();
    platform::assignAccessKeys(this);
}

void claDialogWindow::showEvent(QShowEvent* e)
{
    if (!e->spontaneous()) {
        RunOpen();
        Pressed = nullptr; // every show asks anew
    }
    QDialog::showEvent(e); // places a window-modal dialog over its parent
}

void claDialogWindow::keyPressEvent(QKeyEvent* e)
{
    // Escape is the cancel button's, and nothing at all without one (QDialog would reject the window).
    if (e->matches(QKeySequence::Cancel)) {
        if (CancelButton) CancelButton->click();
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e); // Return and Enter press the enabled default button
}

void claDialogWindow::RefuseNestedShow() const
{
    if (m_inModal)
        throw std::logic_error("claDialogWindow shown modally while it is already waiting for an answer");
}

claDialogButton* claDialogWindow::ShowModal()
{
    RefuseNestedShow();
    if (isVisible()) hide(); // a change of modality takes effect at the next show
    setWindowModality(Qt::ApplicationModal);
    return RunModal();
}

claDialogButton* claDialogWindow::ShowModalWithin(QWidget* parent)
{
    RefuseNestedShow();
    if (isVisible()) hide();
    if (parentWidget() != parent) setParent(parent, windowFlags());
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    return RunModal();
}

claDialogButton* claDialogWindow::RunModal()
{
    Pressed = nullptr;
    m_inModal = true;
    // The window may be deleted while it waits (its parent closed): then nothing of it may be touched.
    QPointer<claDialogWindow> alive(this);
    try {
        exec();
    } catch (...) {
        if (alive) m_inModal = false;
        throw;
    }
    if (!alive) return nullptr;
    m_inModal = false;
    return Pressed;
}

QString claHeading::ShownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

void claHeading::paintEvent(QPaintEvent* e)
{
    const QString shown = ShownText();
    if (shown == text()) {
        QLabel::paintEvent(e);
        return;
    }
    QPainter p(this);
    style()->drawItemText(
        &p, contentsRect(), int(alignment()), palette(), isEnabled(), shown, foregroundRole());
}

bool claHeading::event(QEvent* e)
{
    if (e->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        // Only a heading that lost its middle has more to show.
        if (ShownText() != text())
            QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), text(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(e);
}

QLabel* claDialogWindow::NewLabel(QWidget* parent, const char* name, const QRect& frame, Qt::Alignment align)
{
    return setUpLabel(new QLabel(parent), name, frame, align);
}

QLabel* claDialogWindow::setUpLabel(QLabel* label, const char* name, const QRect& frame, Qt::Alignment align)
{
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(frame);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);
    label->setAlignment(align | Qt::AlignVCenter);
    return label;
}

QLabel* claDialogWindow::NewHeading(
    QWidget* parent, const char* name, const QRect& frame, const QString& text)
{
    QLabel* heading = setUpLabel(new claHeading(parent), name, frame, Qt::AlignHCenter);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    heading->setText(text);
    return heading;
}

QWidget* SheetParent()
{
    return operations::requests().sheetParent();
}
