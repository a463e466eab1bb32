#include "operations/claFileOpenTimer.h"
#include "core/App.h"
#include "operations/Operations.h"

claFileOpenTimer::claFileOpenTimer()
    : QTimer(&App())
{
    setSingleShot(true);
    setInterval(100);
    connect(this, &QTimer::timeout, this, &claFileOpenTimer::Event_Action);
    start();
}

void claFileOpenTimer::Restart()
{
    // A timer that has fired may be inside its batch (a sheet is open): it deletes itself when done.
    if (QTimer* pending = App().FileOpenTimer; pending && pending->isActive()) {
        pending->stop();
        pending->deleteLater();
    }
    App().FileOpenTimer = new claFileOpenTimer();
}

void claFileOpenTimer::Event_Action()
{
    deleteLater();
    // Documents that came while a request's sheet or chooser was open are a batch of their own, taken
    // when that request has returned.
    if (operations::RequestRunning()) {
        operations::RunAfterRequests(&claFileOpenTimer::Restart);
        return;
    }
    operations::RequestScope scope;

    // The batch is taken off the list first, so what arrives meanwhile starts the next one.
    const ItemList batch = std::exchange(App().OpenFiles, {});
    if (batch.isEmpty()) return;
    bool allGlueable = true;
    for (const Item& item : batch)
        if (!App().IsFileToGlue(item)) allGlueable = false;
    if (allGlueable) {
        for (const Item& item : batch)
            App().GlueFile(item);
    } else {
        App().CutFiles(batch);
    }
}
