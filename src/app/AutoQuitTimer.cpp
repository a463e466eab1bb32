/*
 * Starts itself in the constructor, so constructing one is enough; fires once, calling
 * requestQuit(true).
 */
#include "app/AutoQuitTimer.h"
#include "app/App.h"

namespace app {

AutoQuitTimer::AutoQuitTimer()
{
    setTimerType(Qt::PreciseTimer);
    setSingleShot(true);
    setInterval(2000);
    connect(this, &QTimer::timeout, this, [] { kavelinApp().requestQuit(true); });
    start();
}

} // namespace app
