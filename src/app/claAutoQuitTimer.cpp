/*
 * Starts in its constructor; one precise 2000 ms timeout calls App().RequestQuit(true).
 */
#include "app/claAutoQuitTimer.h"
#include "app/App.h"

claAutoQuitTimer::claAutoQuitTimer()
{
    setTimerType(Qt::PreciseTimer);
    setSingleShot(true);
    setInterval(2000);
    connect(this, &QTimer::timeout, this, [] { App().RequestQuit(true); });
    start();
}
