#pragma once
// The program's windows as the desktop sees them: their order from front to back, their kind, their
// title-bar buttons, full screen, and the main screen's free area.
#include <QFont>
#include <QList>
#include <QRect>
#include <functional>

class QWidget;

namespace desktop {

// Document windows (the main, preferences and news windows), modeless dialogs (the about window), and
// the rest: sheets and modal dialogs, which the Window menu passes over.
enum class WindowKind { Document, ModelessDialog, Modal, Other };
WindowKind windowKind(const QWidget* window);
inline bool isOrdinaryWindow(const QWidget* window)
{
    const WindowKind k = windowKind(window);
    return k == WindowKind::Document || k == WindowKind::ModelessDialog;
}

// The program's visible top-level windows, the most recently activated first; windows that were never
// activated follow in the order the toolkit lists them. The order is kept from activation events, which
// the registry watches once installed (done by the first call). Main thread.
QList<QWidget*> windowsFrontToBack();
void installWindowRegistry();
// The frontmost document window or modeless dialog (sheets and modal dialogs passed over), optionally
// passing over minimised ones too; null when there is none.
QWidget* frontOrdinaryWindow(bool skipMinimized = false);

// Title-bar buttons: a window with its own button hints says so itself; otherwise a document window has
// minimise and maximise buttons and a dialog has neither.
bool hasMinimizeButton(const QWidget* window);
bool hasZoomButton(const QWidget* window);
// Frames a sheet or modal dialog as a dialog: a title bar, the close button when wanted, and never a
// minimise or maximise button, which would only hide the dialog from the window waiting for it.
void useDialogFrame(QWidget* window, bool closeButton = true);

bool isFullScreen(const QWidget* window);
void toggleFullScreen(QWidget* window);
// Maximised windows go back to their size, others are maximised.
void toggleZoom(QWidget* window);
// Raises every visible window, keeping their order among themselves.
void bringAllToFront();

// The main screen without panels and docks, in pixels: from the installed source, else the desktop's
// primary screen.
QRect mainScreenAvailableArea();
// Where windows learn the main screen's free area, for a layout the desktop does not report (a fixed
// screen of known size); an empty source restores the desktop's own.
using ScreenAreaSource = std::function<QRect()>;
void setMainScreenAreaSource(ScreenAreaSource source);

// The desktop's small interface font (status lines, notes under controls): the theme's small font, or
// one point smaller than the standard font where the theme names none smaller.
QFont smallSystemFont();

} // namespace desktop
