#pragma once
// Free names for new items: the name itself while nothing of that name is there, else counted on
// ("name 1", "name 2", ...). The functions run on worker threads as well: they keep no state of their own
// (a memo is the caller's) and only look at the file system.
#include "platform/Item.h"
#include <QHash>
#include <QString>
#include <atomic>

namespace core {

// Where the free-name searches of one run (a step unpacking thousands of entries) stopped counting, per
// folder and name, so that the next search for the same name goes on from there instead of testing every
// name it already handed out. The caller keeps it for as long as the run lasts.
struct FreeNameMemo {
    QHash<QString, QString> last; // folder and requested name -> the last counted name a search answered
    qint64 lookups = 0; // names tested by the searches that used this memo
};

// What may hold a free-name search in check: the stop flag of the step it runs for, tested before every
// name it tries, and the memo of its run. A search without them is still bounded.
struct FreeNameSearch {
    const std::atomic<bool>* stop = nullptr;
    FreeNameMemo* memo = nullptr;
};

// How many names one search tries before it gives up.
inline constexpr qint64 MaxFreeNameTries = 100000;

// The name with its trailing counter one up ("a 9" -> "a 10"), or " 1" added when it has none.
QString addOneToFileName(const QString& name);

// A name for a new item in folder. A file's name is counted before its first dot, so double extensions
// stay whole ("movie 1.tar.gz"). Empty when the search was stopped or gave up (MaxFreeNameTries names all
// taken).
QString uniqueFileName(const QString& name, const platform::Item& folder, const FreeNameSearch& search = {});
QString uniqueFolderName(
    const QString& name, const platform::Item& folder, const FreeNameSearch& search = {});

// The same rules for a folder the caller holds open (any descriptor of it, O_PATH too): names are tested
// relative to it without following links, so a folder renamed or replaced meanwhile does not matter.
// folderKey names the folder in the memo.
QString uniqueFileNameAt(
    int folderFd, const QString& folderKey, const QString& name, const FreeNameSearch& search = {});
QString uniqueFolderNameAt(
    int folderFd, const QString& folderKey, const QString& name, const FreeNameSearch& search = {});

// A name not taken in folder, counted from " 1" after the base (before the last dot). The extension
// replaces the name's own one when given; a name without an extension never gets one.
QString notUsedName(const QString& name, const platform::Item& folder, const QString& extension);

} // namespace core
