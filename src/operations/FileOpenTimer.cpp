#include "operations/FileOpenTimer.h"
#include "app/App.h"
#include "operations/Operations.h"
#include "operations/Requests.h"

namespace operations {

FileOpenTimer::FileOpenTimer(QObject* parent)
    : QTimer(parent)
{
    setSingleShot(true);
    setInterval(100);
    connect(this, &QTimer::timeout, this, &FileOpenTimer::onAction);
    start();
}

void FileOpenTimer::onAction()
{
    deleteLater();
    // Documents that came while a request's sheet or chooser was open are a batch of their own, taken
    // when that request has returned.
    if (operations::requestRunning()) {
        operations::runAfterRequests([] { operations::requests().restartFileOpenTimer(); });
        return;
    }
    operations::RequestScope scope;

    // The batch is taken off the list first, so what arrives meanwhile starts the next one.
    operations::requests().glueOrCut(app::kavelinApp().takeOpenFiles());
}

} // namespace operations
