#include "engine/claTaskZip.h"
#include "core/claMainThreadExecutor.h"
#include "engine/claTaskThread.h"

claTaskZip::~claTaskZip()
{
    CloseFolders();
}

void claTaskZip::ShowError(const QString& explanation)
{
    claMainThreadCall show([&] { Parent->Host->showError(explanation); });
}

void claTaskZip::entryStarted(const QString& name)
{
    if (Parent->Observer) Parent->Observer->entryStarted(name);
}
