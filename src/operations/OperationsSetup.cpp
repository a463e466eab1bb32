#include "operations/OperationsSetup.h"
#include "app/App.h"
#include "operations/Requests.h"

namespace operations {

void installOperations()
{
    // The requests and the batching of documents, which starts when the application says they wait.
    operations::requests();
}

} // namespace operations
