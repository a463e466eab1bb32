#pragma once

namespace online {

// Wires the online services into the application: the silent update check at start, Help > Search for
// Updates, and the error report of unexpected exceptions.
void installOnlineServices();

} // namespace online
