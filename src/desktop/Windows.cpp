#include "desktop/Windows.h"
#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace desktop {

namespace {

ScreenAreaSource g_screenAreaSource; // main thread only

// Watches the activation of top-level windows; the most recent comes first.
class WindowRegistry : public QObject {
public:
    QList<QPointer<QWidget>> order;

    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::WindowActivate && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (w->isWindow()) moveToFront(w);
        }
        return false;
    }

    void moveToFront(QWidget* w)
    {
        order.removeIf([w](const QPointer<QWidget>& p) { return p.isNull() || p == w; });
        order.prepend(w);
    }
};

WindowRegistry* registry()
{
    static QPointer<WindowRegistry> r;
    if (!r && qApp) {
        r = new WindowRegistry;
        r->setParent(qApp);
        qApp->installEventFilter(r);
        // A window already active when the registry starts is the front one.
        if (QWidget* active = QApplication::activeWindow()) r->moveToFront(active);
    }
    return r;
}

bool listed(const QWidget* w)
{
    if (!w->isVisible()) return false;
    switch (w->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
        return true;
    default:
        return false; // pop-ups, tool tips, the desktop
    }
}

} // namespace

void installWindowRegistry()
{
    registry();
}

QList<QWidget*> windowsFrontToBack()
{
    QList<QWidget*> out;
    if (WindowRegistry* r = registry()) {
        for (const QPointer<QWidget>& p : std::as_const(r->order))
            if (p && listed(p) && !out.contains(p.data())) out.append(p.data());
    }
    for (QWidget* w : QApplication::topLevelWidgets())
        if (listed(w) && !out.contains(w)) out.append(w);
    // A sheet lies in front of its window, whichever of the two was activated last (Qt activates the
    // window again under an open sheet).
    for (qsizetype i = 0; i < out.size(); ++i) {
        QWidget* sheet = out.at(i);
        if (sheet->windowModality() != Qt::WindowModal || !sheet->parentWidget()) continue;
        const qsizetype owner = out.indexOf(sheet->parentWidget()->window());
        if (owner >= 0 && owner < i) out.move(i, owner);
    }
    return out;
}

QWidget* frontOrdinaryWindow(bool skipMinimized)
{
    for (QWidget* w : windowsFrontToBack())
        if (isOrdinaryWindow(w) && !(skipMinimized && w->isMinimized())) return w;
    return nullptr;
}

WindowKind windowKind(const QWidget* window)
{
    if (!window || !window->isWindow()) return WindowKind::Other;
    if (window->windowModality() != Qt::NonModal || window->windowType() == Qt::Sheet)
        return WindowKind::Modal;
    switch (window->windowType()) {
    case Qt::Window:
        return WindowKind::Document;
    case Qt::Dialog:
        return WindowKind::ModelessDialog;
    default:
        return WindowKind::Other;
    }
}

namespace {
bool hasButton(const QWidget* window, Qt::WindowType hint)
{
    const Qt::WindowFlags f = window->windowFlags();
    if (f.testFlag(Qt::CustomizeWindowHint)) return f.testFlag(hint);
    return window->windowType() == Qt::Window;
}
} // namespace

bool hasMinimizeButton(const QWidget* window)
{
    return hasButton(window, Qt::WindowMinimizeButtonHint);
}
bool hasZoomButton(const QWidget* window)
{
    return hasButton(window, Qt::WindowMaximizeButtonHint);
}

void useDialogFrame(QWidget* window, bool closeButton)
{
    // Stated in full rather than left to the toolkit's defaults for dialogs, which differ between its
    // versions and platforms.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (closeButton) flags |= Qt::WindowCloseButtonHint;
    window->setWindowFlags(flags);
}

bool isFullScreen(const QWidget* window)
{
    return window && window->isFullScreen();
}

void toggleFullScreen(QWidget* window)
{
    if (!window) return;
    window->setWindowState(window->windowState() ^ Qt::WindowFullScreen);
}

void toggleZoom(QWidget* window)
{
    if (!window) return;
    Qt::WindowStates s = window->windowState() & ~Qt::WindowMinimized;
    s ^= Qt::WindowMaximized;
    window->setWindowState(s);
    window->show();
}

void bringAllToFront()
{
    const QList<QWidget*> windows = windowsFrontToBack();
    // From the back, so the window in front ends up in front again.
    for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
        QWidget* w = *it;
        if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
        w->raise();
    }
    if (!windows.isEmpty()) windows.first()->activateWindow();
}

QRect mainScreenAvailableArea()
{
    if (g_screenAreaSource) return g_screenAreaSource();
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
}

void setMainScreenAreaSource(ScreenAreaSource source)
{
    g_screenAreaSource = std::move(source);
}

QFont smallSystemFont()
{
    const QFont standard = QApplication::font();
    const QFont smallest = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont);
    // A desktop theme names its small font as the smallest readable one (KDE's "Small" font). Without a
    // theme Qt reports a fixed 12 pt there, larger than the standard font: then one point less it is.
    if (standard.pointSizeF() <= 0
        || (smallest.pointSizeF() > 0 && smallest.pointSizeF() < standard.pointSizeF()))
        return smallest;
    QFont small = standard;
    small.setPointSizeF(std::max(6.0, standard.pointSizeF() - 1));
    return small;
}

} // namespace desktop
