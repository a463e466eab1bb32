#include "ui/OperationsListWidget.h"
#include "app/App.h"
#include "app/Pictures.h"
#include "core/Multilingual.h"
#include "desktop/Desktop.h"
#include "ui/MainWindow.h"
#include <QGuiApplication>
#include <QHash>
#include <QHelpEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

namespace ui {

namespace {

// The stop pictures are drawn at four times this size for sharp screens; at 16 their disc fills the
// stop area, the open 15 x 15 square right of and below the picture's corner.
constexpr int StopSize = 16;

// The bar is a widget of ours when the main window made it; a list without a window has none.
QWidget* barWidget(const engine::TaskStatus& row)
{
    return dynamic_cast<QWidget*>(row.bar.get());
}

// A picture drawn smaller than it was made: scaled once with smoothing and kept, since painting it
// scaled on every repaint would only interpolate between neighbouring pixels and look ragged.
QPixmap scaledPicture(const QPixmap& picture, QSize size, qreal ratio)
{
    if (picture.isNull()) return picture;
    static QHash<QString, QPixmap> cache;
    const QString key = QStringLiteral("%1/%2x%3@%4")
                            .arg(picture.cacheKey())
                            .arg(size.width())
                            .arg(size.height())
                            .arg(ratio);
    auto it = cache.constFind(key);
    if (it != cache.constEnd()) return *it;
    if (cache.size() > 64) cache.clear();
    QPixmap small = picture.scaled(size * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    small.setDevicePixelRatio(ratio);
    cache.insert(key, small);
    return small;
}

// A drag is taken when its first item is a file; what the drag action is (copy, move, link) does
// not matter.
bool firstItemIsFile(const QMimeData* data)
{
    if (!data || !data->hasUrls()) return false;
    const QList<QUrl> urls = data->urls();
    return !urls.isEmpty() && urls.first().isLocalFile();
}

} // namespace

OperationsListWidget::OperationsListWidget(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    // Every paint fills the whole list first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

OperationsListWidget::~OperationsListWidget()
{
    // The bars are children of this list but belong to their rows, which a running task may keep after
    // the list has gone: delete them now rather than leave the rows pointing at widgets Qt deleted.
    for (const auto& row : info)
        row->bar.reset();
}

int OperationsListWidget::barWidth() const
{
    return window()->width() - 81;
}

int OperationsListWidget::nameWidth() const
{
    // From the name's left edge (45) to 6 short of the stop picture (at width - 30).
    return std::max(0, width() - 81);
}

std::unique_ptr<engine::ProgressBarControl> OperationsListWidget::getNewBar()
{
    auto* main = qobject_cast<MainWindow*>(window());
    if (!main) return nullptr;
    std::unique_ptr<engine::ProgressBarControl> bar = main->getNewBar();
    // The top stays where the window put it until the next paint moves the bar into its row.
    if (QWidget* w = dynamic_cast<QWidget*>(bar.get())) w->setGeometry(45, w->y(), barWidth(), w->height());
    return bar;
}

void OperationsListWidget::setStatus(const QString& text)
{
    emit statusChanged(text);
}

void OperationsListWidget::refresh()
{
    update();
}

bool OperationsListWidget::inStopArea(const QPointF& p, qsizetype row) const
{
    const int right = width();
    const qint64 top = qint64(SlotHeight) * row;
    return p.x() > right - 30 && p.x() < right - 15 && p.y() > top + 19 && p.y() < top + 34;
}

void OperationsListWidget::paintEvent(QPaintEvent*)
{
    // The application's palette, as the appearance is read from it: a widget's palette follows a change
    // only once the event loop has passed on the news.
    const bool dark = desktop::darkAppearance();
    const QPalette system = QGuiApplication::palette();
    const QColor textColour = system.color(QPalette::WindowText);
    const QColor statusColour = dark ? textColour : QColor(0x78, 0x78, 0x7F);
    const QColor stripe = dark ? QColor(0, 0, 0, 51) : QColor(0xF5, 0xF5, 0xF5);
    const QPixmap stop = dark ? app::picCancelWhite() : app::picCancel();
    const QPixmap stopPressed = dark ? app::picCancelPressedWhite() : app::picCancelPressed();
    const int w = width();
    const qreal ratio = devicePixelRatioF();

    QPainter p(this);
    QFont font = p.font();
    font.setPointSize(10);
    p.setFont(font);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(rect(), dark ? system.color(QPalette::Window) : QColor(Qt::white));

    // Slots are drawn down to the list's bottom edge; rows past it wait, with their bars where they were,
    // until the list is tall enough.
    for (qsizetype i = 0; qint64(SlotHeight) * i <= height(); ++i) {
        const int t = int(SlotHeight * i);
        if (i % 2 == 1) p.fillRect(0, t, w, SlotHeight, stripe);
        if (i >= info.size()) continue;
        const engine::TaskStatus& row = *info.at(i);
        p.setPen(textColour);
        // One pixel above the given line, so descenders stay clear of the bar below. A long name loses its
        // middle, as in file managers, so it ends where the bar ends and never runs under the stop picture.
        p.drawText(45, t + 14, p.fontMetrics().elidedText(row.name, Qt::ElideMiddle, nameWidth()));
        if (QWidget* bar = barWidget(row)) bar->move(bar->x(), t + 18);
        p.drawPixmap(QPoint(w - 30, t + 19),
            scaledPicture(i == hoveredStop ? stopPressed : stop, QSize(StopSize, StopSize), ratio));
        const QPixmap icon = rowPicture(row.icon, dark);
        if (!icon.isNull()) p.drawPixmap(QPoint(7, t + 9), scaledPicture(icon, QSize(32, 33), ratio));
        p.setPen(statusColour);
        p.drawText(45, t + 45, row.statusText);
    }
}

QPixmap OperationsListWidget::rowPicture(engine::RowIcon icon, bool dark)
{
    switch (icon) {
    case engine::RowIcon::Glue:
        return dark ? app::picToolTapeWhite() : app::picToolTape();
    case engine::RowIcon::Cut:
        return dark ? app::picToolCutWhite() : app::picToolCut();
    case engine::RowIcon::Compress:
        return dark ? app::picToolCompressWhite() : app::picToolCompress();
    case engine::RowIcon::None:
        break;
    }
    return {};
}

void OperationsListWidget::lastRowClosed()
{
    app::kavelinApp().lastRowClosed();
}

bool OperationsListWidget::event(QEvent* e)
{
    // The stop buttons are painted, not widgets, so their tool tip comes from here.
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        for (qsizetype i = 0; i < info.size(); ++i) {
            if (!inStopArea(help->pos(), i)) continue;
            QToolTip::showText(help->globalPos(), core::multilingual::languageText("MainStopTip"), this,
                QRect(width() - 30, int(SlotHeight * i) + 19, StopSize, StopSize));
            return true;
        }
        QToolTip::hideText();
        e->ignore();
        return true;
    }
    return QWidget::event(e);
}

void OperationsListWidget::mouseMoveEvent(QMouseEvent* e)
{
    hoveredStop = -1;
    const QPointF pos = e->position();
    for (qsizetype i = 0; i < info.size(); ++i) {
        if (!inStopArea(pos, i)) continue;
        hoveredStop = i;
        // The whole window with the list: Qt repaints a child that fills its area itself only when
        // asked in its own name.
        window()->update();
        update();
        break;
    }
    // Leaving a button repaints nothing: its pressed picture stays until the next repaint for any cause.
}

void OperationsListWidget::mousePressEvent(QMouseEvent* e)
{
    e->accept();
    if (e->button() != Qt::LeftButton) return;
    // The press is not tested again: the last pointer move decided which button is under it.
    if (hoveredStop >= 0) cancelRow(hoveredStop);
}

void OperationsListWidget::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // The bars keep their distance to the window's right edge, as wide as the window minus 81.
    for (const auto& row : info)
        if (QWidget* bar = barWidget(*row)) bar->resize(barWidth(), bar->height());
}

void OperationsListWidget::dragEnterEvent(QDragEnterEvent* e)
{
    if (firstItemIsFile(e->mimeData())) e->acceptProposedAction();
}

void OperationsListWidget::dragMoveEvent(QDragMoveEvent* e)
{
    if (firstItemIsFile(e->mimeData())) e->acceptProposedAction();
}

void OperationsListWidget::dropEvent(QDropEvent* e)
{
    if (!firstItemIsFile(e->mimeData())) return;
    // Later items that carry no file are passed over.
    platform::ItemList items;
    for (const QUrl& url : e->mimeData()->urls())
        if (const platform::Item item = platform::Item::fromUrl(url); !item.isNull()) items.append(item);
    e->acceptProposedAction();
    emit filesDropped(items);
}

} // namespace ui
