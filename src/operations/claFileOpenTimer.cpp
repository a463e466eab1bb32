#include "operations/claFileOpenTimer.h"
#include "app/App.h"
#include "operations/Operations.h"
#include "operations/Requests.h"

claFileOpenTimer::claFileOpenTimer(QObject* parent)
    : QTimer(parent)
{
    setSingleShot(true);
    setInterval(100);
    connect(this, &QTimer::timeout, this, &claFileOpenTimer::Event_Action);
    start();
}

void claFileOpenTimer::Event_Action()
{
    deleteLater();
    // Documents that came while a request's sheet or chooser was open are a batch of their own, taken
    // when that request has returned.
    if (operations::RequestRunning()) {
        operations::RunAfterRequests([] { operations::requests().RestartFileOpenTimer(); });
        return;
    }
    operations::RequestScope scope;

    // The batch is taken off the list first, so what arrives meanwhile starts the next one.
    operations::requests().glueOrCut(App().takeOpenFiles());
}
