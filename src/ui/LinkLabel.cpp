#include "ui/LinkLabel.h"
#include "desktop/Desktop.h"
#include <QMouseEvent>
#include <QUrl>

namespace ui {

LinkLabel::LinkLabel(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    setTextColor(normalColor());
}

QColor LinkLabel::normalColor()
{
    return desktop::darkAppearance() ? QColor(0x54, 0xB0, 0xFF) : QColor(0x00, 0x00, 0xFF);
}
QColor LinkLabel::hoverColor()
{
    return desktop::darkAppearance() ? QColor(0xFF, 0xFF, 0xFF) : QColor(0x54, 0xB0, 0xFF);
}
QColor LinkLabel::pressedColor()
{
    return QColor(0xFF, 0x00, 0x00);
}

QColor LinkLabel::textColor() const
{
    return palette().color(QPalette::WindowText);
}

void LinkLabel::setTextColor(const QColor& c)
{
    // The colour is kept in the label's own palette, so an appearance change leaves it as it is until
    // the next mouse event on the label.
    QPalette pal = palette();
    for (auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
        pal.setColor(group, QPalette::WindowText, c);
    setPalette(pal);
}

bool LinkLabel::inside(const QPoint& p) const
{
    return p.x() >= 1 && p.x() < width() && p.y() >= 1 && p.y() < height();
}

void LinkLabel::enterEvent(QEnterEvent* e)
{
    QLabel::enterEvent(e);
    setTextColor(hoverColor());
}

void LinkLabel::leaveEvent(QEvent* e)
{
    QLabel::leaveEvent(e);
    setTextColor(normalColor());
}

void LinkLabel::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        QLabel::mousePressEvent(e);
        return;
    }
    // Taking the press keeps the drag and the release of this press with the label.
    m_pressed = true;
    setTextColor(pressedColor());
    e->accept();
}

void LinkLabel::mouseMoveEvent(QMouseEvent* e)
{
    if (!m_pressed) {
        QLabel::mouseMoveEvent(e);
        return;
    }
    setTextColor(inside(e->position().toPoint()) ? pressedColor() : normalColor());
    e->accept();
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* e)
{
    if (!m_pressed || e->button() != Qt::LeftButton) {
        QLabel::mouseReleaseEvent(e);
        return;
    }
    m_pressed = false;
    if (inside(e->position().toPoint())) desktop::openUrl(QUrl(text()));
    setTextColor(normalColor());
    e->accept();
}

} // namespace ui
