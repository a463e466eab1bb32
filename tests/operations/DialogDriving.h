#pragma once
// Drives a modal dialog from inside its own loop.
#include "operations/claDialogWindow.h"
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>

namespace testsupport {

// Runs act once, as soon as dialog() is on screen: the modal loop the caller starts serves the polling.
// A watchdog ends a show that the action failed to end, so a fault fails the test instead of hanging it.
inline claDialogButton* showAndAct(const std::function<claDialogButton*()>& show,
    const std::function<QWidget*()>& dialog, const std::function<void()>& act)
{
    bool acted = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* d = dialog();
        if (acted || !d || !d->isVisible()) return;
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
    claDialogButton* pressed = show();
    EXPECT_TRUE(acted);
    return pressed;
}

} // namespace testsupport
