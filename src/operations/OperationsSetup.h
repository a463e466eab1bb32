#pragma once

namespace operations {

// Wires the operations into the application object: the requests object (with the batching of documents)
// and the hooks through which the engine asks the user while a task runs.
void installOperations();

} // namespace operations
