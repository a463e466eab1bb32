#include "ui/ProgressBar.h"
#include <algorithm>
#include <climits>

namespace ui {

ProgressBar::ProgressBar(QWidget* parent)
    : QProgressBar(parent)
{
    setTextVisible(false);
    apply();
}

void ProgressBar::setMaximum(qint64 maximum)
{
    maximum = std::max<qint64>(maximum, 0);
    if (maximum == m_maximum) return;
    m_maximum = maximum;
    if (m_value < -1 || m_value > m_maximum) m_value = -1;
    apply();
}

void ProgressBar::setValue(qint64 value)
{
    if (m_maximum != 0 && (value < 0 || value > m_maximum)) return;
    if (value == m_value) return;
    m_value = value;
    apply();
}

void ProgressBar::close()
{
    hide();
    setParent(nullptr);
}

void ProgressBar::apply()
{
    // Qt's bar repaints itself on the spot at every visible change; a row's bar changes at every progress
    // update, so it asks for an ordinary repaint instead, which the event loop merges with the others.
    setUpdatesEnabled(false);
    m_scale = m_maximum > INT_MAX ? m_maximum / INT_MAX + 1 : 1;
    const int maximum = int(m_maximum / m_scale);
    const int value = int(std::clamp<qint64>(m_value >= 0 ? m_value / m_scale : m_value, INT_MIN, INT_MAX));
    // The value goes first when the old range admits it: Qt empties a bar whose value falls outside a new
    // range, with a repaint on the spot.
    if (value >= minimum() && value <= QProgressBar::maximum()) QProgressBar::setValue(value);
    setRange(0, maximum);
    if (value == -1 && maximum != 0) {
        if (QProgressBar::value() != -1) reset();
    } else {
        QProgressBar::setValue(value);
    }
    setUpdatesEnabled(true); // asks for the repaint
}

} // namespace ui
