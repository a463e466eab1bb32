#pragma once
// Wires the operation windows into the application object: the hooks through which the engine asks the
// user while a task runs.
void InstallOperations();
