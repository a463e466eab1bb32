#include "ui/claLabelLink.h"
#include "desktop/Desktop.h"
#include <QMouseEvent>
#include <QUrl>

claLabelLink::claLabelLink(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    setTextColor(NormalColor());
}

QColor claLabelLink::NormalColor()
{
    return platform::darkAppearance() ? QColor(0x54, 0xB0, 0xFF) : QColor(0x00, 0x00, 0xFF);
}
QColor claLabelLink::HoverColor()
{
    return platform::darkAppearance() ? QColor(0xFF, 0xFF, 0xFF) : QColor(0x54, 0xB0, 0xFF);
}
QColor claLabelLink::PressedColor()
{
    return QColor(0xFF, 0x00, 0x00);
}

QColor claLabelLink::TextColor() const
{
    return palette().color(QPalette::WindowText);
}

void claLabelLink::setTextColor(const QColor& c)
{
    // The colour is kept in the label's own palette, so an appearance change leaves it as it is until
    // the next mouse event on the label.
    QPalette pal = palette();
    for (auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
        pal.setColor(group, QPalette::WindowText, c);
    setPalette(pal);
}

bool claLabelLink::Inside(const QPoint& p) const
{
    return p.x() >= 1 && p.x() < width() && p.y() >= 1 && p.y() < height();
}

void claLabelLink::enterEvent(QEnterEvent* e)
{
    QLabel::enterEvent(e);
    setTextColor(HoverColor());
}

void claLabelLink::leaveEvent(QEvent* e)
{
    QLabel::leaveEvent(e);
    setTextColor(NormalColor());
}

void claLabelLink::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        QLabel::mousePressEvent(e);
        return;
    }
    // Taking the press keeps the drag and the release of this press with the label.
    m_pressed = true;
    setTextColor(PressedColor());
    e->accept();
}

void claLabelLink::mouseMoveEvent(QMouseEvent* e)
{
    if (!m_pressed) {
        QLabel::mouseMoveEvent(e);
        return;
    }
    setTextColor(Inside(e->position().toPoint()) ? PressedColor() : NormalColor());
    e->accept();
}

void claLabelLink::mouseReleaseEvent(QMouseEvent* e)
{
    if (!m_pressed || e->button() != Qt::LeftButton) {
        QLabel::mouseReleaseEvent(e);
        return;
    }
    m_pressed = false;
    if (Inside(e->position().toPoint())) platform::openUrl(QUrl(text()));
    setTextColor(NormalColor());
    e->accept();
}
