#pragma once
// Documents handed over one at a time (file arguments, a second launch) become one batch: each restarts a
// 100 ms single-shot timer, and when it runs out the batch in App().OpenFiles is handled at once: every
// file glued by itself when all of them can be glued, otherwise all of them cut in one request.
#include <QTimer>

class claFileOpenTimer : public QTimer {
    Q_OBJECT
public:
    claFileOpenTimer();

    // Replaces the pending timer of App() with a new one (a timer whose batch is being handled runs on).
    static void Restart();

    void Event_Action();
};
