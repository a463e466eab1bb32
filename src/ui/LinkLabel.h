#pragma once
// A label that behaves as a web link: pointing-hand cursor, blue text, lighter while the mouse is over it
// and red while it is pressed; a click released over it opens its own text as a web address.
#include <QLabel>

namespace ui {

class LinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit LinkLabel(QWidget* parent = nullptr);

    // The text colour the label shows now (tests and painting).
    QColor textColor() const;

    // The colours of its three states, in the appearance of this moment.
    static QColor normalColor();
    static QColor hoverColor();
    static QColor pressedColor();

    // Whether a point in the label's own coordinates counts as over the label: the leftmost column and
    // the top row do not.
    bool inside(const QPoint& p) const;

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void setTextColor(const QColor& c);
    bool m_pressed = false;
};

} // namespace ui
