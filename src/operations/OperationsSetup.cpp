#include "operations/OperationsSetup.h"
#include "app/App.h"
#include "operations/Requests.h"

void InstallOperations()
{
    // The requests and the batching of documents, which starts when the application says they wait.
    operations::requests();
}
