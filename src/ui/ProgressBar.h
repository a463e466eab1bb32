#pragma once
// The progress bar of one row of the operations list. Tasks count in 64 bits, Qt's bar in int: above
// INT_MAX the numbers are divided down before they reach Qt, while the bar keeps them whole, so what a
// row reads back is what it handed over.
#include "engine/TaskStatus.h"
#include <QProgressBar>

namespace ui {

class ProgressBar : public QProgressBar, public engine::ProgressBarControl {
    Q_OBJECT
public:
    explicit ProgressBar(QWidget* parent = nullptr);

    // The rules are Qt's, in 64 bits: a maximum of 0 shows a busy bar, which takes any value; otherwise a
    // value outside 0..maximum is ignored and the bar keeps the one it holds. A new maximum that leaves the
    // value outside empties the bar (barValue() is then -1). A negative maximum counts as 0.
    void setMaximum(qint64 maximum) override;
    void setValue(qint64 value) override;
    qint64 barMaximum() const override { return m_maximum; }
    qint64 barValue() const override { return m_value; }
    // Hides the bar and takes it out of its window. The row owns the bar and deletes it when the row goes.
    void close() override;

    // How many of our units make one unit of Qt's bar.
    qint64 scale() const { return m_scale; }

private:
    void apply();

    qint64 m_maximum = 0;
    qint64 m_value = 0;
    qint64 m_scale = 1;
};

} // namespace ui
