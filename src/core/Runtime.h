#pragma once
// What every part of the program may ask of the running process without the application object: its
// name, where its resources lie, whether the quit has begun, and where an unexpected exception goes.
#include "core/ProgramFault.h"
#include "platform/Item.h"
#include <QString>
#include <functional>

namespace core {

// The program's name, from its executable's file name: "Kavelin" for "kavelin".
QString appName();
// Each word's first letter upper case, the rest lower case; everything from the first dot is dropped.
QString appNameFromExecutable(const QString& fileName);

// Where the program's resources lie: "Resources" in the parent of the executable's folder.
platform::Item resourcesFolder();
// Another resources folder (tools and tests); a null item restores the default.
void setResourcesFolder(const platform::Item& folder);
// The language tree inside the resources folder.
platform::Item multilingualFolder();

// The temporary folder of this run: prefix (a path ending in the folder's name without its number, as
// "/tmp/Kavelin Temp ") followed by the first number under which nothing exists, made with mode 0700. The
// folders of that kind that runs no longer alive left are removed first: a run holds a lock on its own, from
// its creation until lock (which receives the descriptor holding it) is closed, after the folder has been
// deleted at the quit. A null item, and lock -1, when none could be made.
platform::Item createRunFolder(const QString& prefix, int* lock);

// A freedesktop base folder of the user's: the environment variable's value when it is an absolute path
// (relative values are ignored, as other freedesktop programs do), else underHome in the home folder.
QString baseFolder(const char* variable, const QString& underHome);
// The user's folder for what the program keeps between its runs that is neither a setting nor a
// document: $XDG_STATE_HOME when absolute, else ~/.local/state.
QString stateFolder();

// Whether the quit has begun; any thread.
bool quitting();
// Marks the quit as begun; true for the first caller only. Never undone.
bool beginQuit();

// An exception the program's own code did not expect, caught outside any task host (a hand-off's work, a
// plain worker). Any thread; the caller waits until the reporter returns. The program shows its report
// (it hands a worker's report to the main thread); the default writes to stderr.
void reportFault(const ProgramFault& fault, const QString& message = {});
using FaultReporter = std::function<void(const ProgramFault& fault, const QString& message)>;
// Replaces the reporter (an empty one restores the default) and answers the one it replaced, so that a
// test can put it back.
FaultReporter setFaultReporter(FaultReporter reporter);

} // namespace core
