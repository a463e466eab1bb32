#pragma once

namespace ui {

// Wires the windows into the application object: the menu bar, the application's menu handlers, the main
// window as the application object's AppWindows, and the main window and its list for the requests.
void doInstallUserInterface();

} // namespace ui
