#include "operations/OperationsSetup.h"
#include "core/App.h"
#include "operations/claFileOpenTimer.h"

void InstallOperations()
{
    App().hooks.startFileOpenTimer = [] { claFileOpenTimer::Restart(); };
}
