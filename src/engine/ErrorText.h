#pragma once
// What the user reads about a failure of the platform layer, in the program's language.
#include "platform/Error.h"
#include <QString>

namespace engine {

// System: the reason of the failed call from the language file for the errors a user meets, the system's
// own text for the rest (TaskError::systemReason), after "where: " when the failure is about another
// item than the caller's own. NotRegularFile, ReadOnlyFolder (naming the folder), ZipNotArchive and
// ZipSourceChanged: their texts of the language file. Other zip kinds: the zip facility's English words.
// None: empty.
QString errorText(const platform::Error& error);

} // namespace engine
