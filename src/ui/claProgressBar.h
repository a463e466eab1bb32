#pragma once
// The progress bar of one row of the operations list. Tasks count in 64 bits, Qt's bar in int: above
// INT_MAX the numbers are divided down before they reach Qt, while the bar keeps them whole, so what a
// row reads back is what it handed over.
#include "engine/claFilePerformInfo.h"
#include <QProgressBar>

class claProgressBar : public QProgressBar, public claProgressBarControl {
    Q_OBJECT
public:
    explicit claProgressBar(QWidget* parent = nullptr);

    // The rules are Qt's, in 64 bits: a maximum of 0 shows a busy bar, which takes any value; otherwise a
    // value outside 0..maximum is ignored and the bar keeps the one it holds. A new maximum that leaves the
    // value outside empties the bar (Value() is then -1). A negative maximum counts as 0.
    void SetMaximum(qint64 maximum) override;
    void SetValue(qint64 value) override;
    qint64 Maximum() const override { return m_maximum; }
    qint64 Value() const override { return m_value; }
    // Hides the bar and takes it out of its window. The row owns the bar and deletes it when the row goes.
    void Close() override;

    // How many of our units make one unit of Qt's bar.
    qint64 Scale() const { return m_scale; }

private:
    void Apply();

    qint64 m_maximum = 0;
    qint64 m_value = 0;
    qint64 m_scale = 1;
};
