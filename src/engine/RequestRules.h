#pragma once
// What a request derives from the items it is given: the identity of the source, the row's name, the
// glue and unpack steps a part's name asks for, and the part size typed in megabytes. Shared by the
// program's requests and the command-line driver, so both build the same tasks.
#include "platform/Item.h"
#include <QString>
#include <memory>

namespace engine {

class TaskStep;
class Task;

namespace requestrules {

// The identity of a task's source: the first item's path up to and including the last "." of its name, so
// movie.mkv and movie.avi share one; the whole path when the name holds no ".". A request is refused while
// a task of the same identity runs.
QString pathNameId(const platform::Item& first);

// Why a request cannot take its items, in the user's words, about the first one it cannot take: one that no
// longer exists, one whose name (or a folder's above it) is not UTF-8, which the program only ever sees
// with U+FFFD in place of the bytes and so cannot reach, one that is no regular file or folder (a FIFO, a
// device, a socket: told as a step tells it), or one it may not read. Empty when every item can be taken.
QString refusedItemsText(const platform::ItemList& items);

// The nearest folder above the first item that is also above every other item (folders told apart by
// their paths as exact text); none when the first item's chain of parents runs out first. Only the first
// item's ancestors are tried, so a folder among the items is never its own answer: with a folder and an
// item inside it, the answer is the folder's parent. With one item this is simply its parent.
platform::Item commonFolder(const platform::ItemList& items);

// The row's name of a cut or compress: the one item's name, or "AppItems" with the number of items.
QString itemsRowName(const platform::ItemList& items);

// The row's name of a glue: the file's name without its last "."-field (the whole name without a ".").
QString glueRowName(const platform::Item& file);

// A field of a part's name that gives a glue step: three to nine ASCII digits ("syslog.1.001" is one glue).
// Longer numbers are no part numbers (nobody cuts a billion parts) and would not fit a counter.
bool isGlueField(QStringView field);
constexpr int MaxGlueFieldDigits = 9;

// The steps of a request, each writing into folder: packing (an empty password means none), unpacking,
// cutting into parts of partSize bytes, and gluing the parts found in partsFolder.
std::unique_ptr<TaskStep> packStep(Task& task, const QString& password, const platform::Item& folder);
std::unique_ptr<TaskStep> unpackStep(Task& task, const platform::Item& folder);
std::unique_ptr<TaskStep> cutStep(Task& task, qint64 partSize, const platform::Item& folder);
std::unique_ptr<TaskStep> glueStep(
    Task& task, const platform::Item& partsFolder, const platform::Item& folder);

// Appends to task the steps that file's name asks for, reading its "."-fields from the right (the first
// field is never read): a glue field gives a glue step that looks for its parts in partsFolder, a "zip"
// gives an unpacking step when unpackArchives is true, and anything else ends the scan. Every step
// writes into outputFolder.
void appendGlueSteps(Task& task, const platform::Item& file, const platform::Item& partsFolder,
    const platform::Item& outputFolder, bool unpackArchives);

// A part size typed in megabytes (1,048,576 bytes): ASCII digits, optionally a "." and more digits. The
// size in bytes, truncated, when it is at least one byte and fits 64 bits; otherwise 0 (not usable).
qint64 partSizeBytes(const QString& text);

} // namespace requestrules

} // namespace engine
