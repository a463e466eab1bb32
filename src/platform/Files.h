#pragma once
// Exclusive creation, reading a whole file, folder deletion, the guarded trash and the writability test.
#include "platform/Error.h"
#include "platform/Item.h"
#include <QByteArray>
#include <functional>

namespace platform {

// Creates the file only when no item of that name exists (O_EXCL, no link followed).
// Answers an open file descriptor, which the caller closes; a System error (EEXIST: the name is taken).
Result<int> createFileExclusive(const QString& path, int mode = 0644);
// Atomic mkdir; a System error when anything of that name exists (EEXIST) or it cannot be made.
Status createFolderExclusive(const QString& path, int mode = 0755);

// Renames an item to a name where nothing stands, never over an existing item (RENAME_NOREPLACE, else
// link and unlink). A System error; EEXIST when the name is taken.
Status renameNoReplace(const QString& from, const QString& to);
// The same for names relative to folders held open (descriptors of any kind, O_PATH ones too, or
// AT_FDCWD), so that a folder renamed meanwhile cannot send the item somewhere else.
Status renameNoReplaceAt(int fromFolderFd, const char* from, int toFolderFd, const char* to);

// The path of the item open at fd as the kernel tells it now (/proc/self/fd); empty when it cannot tell. A
// file without a name (O_TMPFILE) reads "<folder>/#<inode> (deleted)".
QByteArray pathOfOpenItem(int fd);

// Whether name, relative to the folder held open as folderFd (or AT_FDCWD), still is the item open at fd:
// not a link, and no other item made in its place since it was opened.
bool namesOpenItem(int folderFd, const char* name, int fd);

// The space an ordinary user may still fill on the file system of the folder held open as folderFd
// (f_bavail blocks of f_frsize bytes; what is kept back for root does not count); -1 when it cannot be
// told.
qint64 freeSpace(int folderFd);

// The whole content of a file; a System error when it cannot be opened or read to its end.
Result<QByteArray> readWholeFile(const QString& path);

// Moves an item (a link as itself) to the freedesktop trash: the home trash for items on its file system,
// else the trash of the item's volume. Done only when the item has left its place and its entry in the
// trash exists; an item that is already gone counts as done. Always ends; a failure is a System error whose
// where names the item or trash folder that failed when that is not the item itself (ReadOnlyFolder naming
// the item's folder when that lies on a read-only mount), and the item stays where it was. Any thread.
// Defined in Trash.cpp.
Status moveToTrash(const QString& path);
// Moves to the same trash a file that is meant to become the item path but has no name there yet (it waits
// without one, or under a hidden temporary name), without ever giving it that name: the info file records
// path, and place gives the file the name it is handed in the trash's files folder, held open as
// filesFolderFd, never over an existing item, answering 0 or an errno (EEXIST: taken, another name is
// tried). place is called only once the info file is whole, and on the file system of path's folder, held
// open as folderFd. Done only when place has put the file in and it is there; on a failure no info file is
// left and the file waits as before. Always ends; failures as for moveToTrash. Any thread. Defined in
// Trash.cpp.
using TrashPlacing = std::function<int(int filesFolderFd, const char* name)>;
Status moveToTrashAs(const QString& path, int folderFd, const TrashPlacing& place);

// Deletes a folder and everything in it. Everything below it is reached through directory descriptors
// opened without following links, so a link is removed as a link and a folder swapped for a link meanwhile
// is never entered; a link or anything but a folder in the folder's place is left alone. With
// continueOnError the rest is still deleted after a failure. Fails with the first error met (a missing
// folder is no failure). Any thread.
Status deleteFolder(const Item& folder, bool continueOnError);

// access(W_OK), replaceable in tests (the tests run as root, where every folder is writable).
bool isWritable(const QString& path);
void setWritableTest(std::function<bool(const QString&)> test); // empty restores the real test

} // namespace platform
