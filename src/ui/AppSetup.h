#pragma once
// Wires the windows into the application object: the menu bar, the application's menu handlers and the
// hooks through which the core reaches the main window.
void InstallUserInterface();
