#pragma once
// The operations list of the main window: one row per running task, with its icon, name, progress bar,
// status and stop button. The list draws everything itself; only the bars are widgets of their own,
// which the painting moves into their rows.
#include "engine/TaskStatus.h"
#include "platform/Item.h"
#include <QPixmap>
#include <QWidget>

namespace ui {

class OperationsListWidget : public QWidget, public engine::OperationsList {
    Q_OBJECT
public:
    static constexpr int SlotHeight = 50;

    explicit OperationsListWidget(QWidget* parent = nullptr);
    ~OperationsListWidget() override;

    // The row whose stop button held the pointer at its last move; -1 for none. Only pointer moves change
    // it, so after a row went it may name a row past the end or the row that moved up into that slot.
    qint64 hoveredStop = -1;

    // Whether point p lies in the stop button of slot `row` (the open 15 x 15 square below and right of
    // the stop picture's corner).
    bool inStopArea(const QPointF& p, qsizetype row) const;

    // A new bar from the main window, placed 45 from the left and as wide as the window minus 81; null
    // while the list is not in a main window.
    std::unique_ptr<engine::ProgressBarControl> getNewBar() override;
    void setStatus(const QString& text) override;
    // Asks for a repaint; many requests before the next paint make one.
    void refresh() override;
    // Arms the program's auto-quit when that is due.
    void lastRowClosed() override;

    // The picture of a row's icon in the light or the dark appearance; null for none.
    static QPixmap rowPicture(engine::RowIcon icon, bool dark);

signals:
    // The operations count, worded for the status line.
    void statusChanged(const QString& text);
    // Files dropped on the list, in the drag's order; emitted after the drop has been accepted.
    void filesDropped(const platform::ItemList& items);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    int barWidth() const;
    // The room of a row's name, which ends where its bar ends.
    int nameWidth() const;
};

} // namespace ui
