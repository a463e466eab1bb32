#include "core/App.h"
#include "core/claAutoQuitTimer.h"
#include "core/claPreferences.h"
#include <QGuiApplication>
#include <QWindow>

int KavelinApp::openWindowCount()
{
    int n = 0;
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        if (!w->isVisible()) continue;
        const Qt::WindowType type = w->type();
        if (type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet) ++n;
    }
    return n;
}

void KavelinApp::LastRowClosed()
{
    // The program was started to handle files, and this was the last of them.
    const bool autoQuit = Preferences && Preferences->AutoQuit;
    if (autoQuit && QuitAfter.load() && openWindowCount() == 1)
        AutoQuitTimer = std::make_unique<claAutoQuitTimer>();
}
