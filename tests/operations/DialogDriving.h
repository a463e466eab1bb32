#pragma once
// Drives a modal dialog from inside its own loop.
#include "operations/DialogWindow.h"
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>

namespace testsupport {

// Whether a window shown takes the user's input: it is the active window and its focus is where it keeps
// it. A window is on screen before it is activated, and later still under a busy CPU; keys and Tab sent
// before then reach no focus or another window.
inline bool takesInput(QWidget& window)
{
    // The offscreen platform leaves the window system's focus with a window it hides, so that window,
    // shown again, is told of no change and stays inactive: when the focus is already there, the widgets
    // follow it.
    if (window.isVisible() && !window.isActiveWindow() && QGuiApplication::focusWindow()
        && QGuiApplication::focusWindow() == window.windowHandle())
        QApplication::setActiveWindow(&window);
    return window.isVisible() && window.isActiveWindow()
        && QApplication::focusWidget() == window.focusWidget();
}

// Runs act once, as soon as dialog() is on screen and takes input: the modal loop the caller starts serves
// the polling. A watchdog ends a show that the action failed to end, so a fault fails the test instead of
// hanging it.
inline operations::DialogButton* showAndAct(const std::function<operations::DialogButton*()>& show,
    const std::function<QWidget*()>& dialog, const std::function<void()>& act)
{
    bool acted = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* d = dialog();
        if (acted || !d || !takesInput(*d)) return;
        acted = true;
        poll.stop();
        act();
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        ADD_FAILURE() << "the dialog was still up after its action";
        if (QWidget* d = dialog()) d->hide();
    });
    poll.start();
    watchdog.start(30000);
    operations::DialogButton* pressed = show();
    EXPECT_TRUE(acted);
    return pressed;
}

} // namespace testsupport
