#pragma once
// What a run of the program knows of the hidden temporaries it makes (PendingFile's, where the file system
// cannot keep a file without a name), so that a later run removes those that a killed run left behind, and
// nothing else. Each process that makes one keeps a record of them in the user's folder of run records: a
// file it holds locked for its whole life, so that another process tells a dead run from a live one. A
// file is removed only when a run that is no longer alive recorded it, and only while it is still that
// very file (its device and inode) under the name the run gave it; a file that merely looks like a
// temporary is never touched, whoever made it and whatever its name.
#include <QString>
#include <QtGlobal>

namespace engine {

namespace taskfiles {

// An entry of this process's record; 0 for a temporary that is not recorded.
using RecordEntry = quint64;

// The folder of run records, shared by every process of the program the user runs:
// "$XDG_STATE_HOME/Kavelin/runs".
QString runRecordsFolder();

// Before a hidden temporary is made in the folder held open as folderFd: the folder as this process's record
// names it. The record and its folder (mode 0700) are made now when the process has none, so that the
// temporary is recorded the moment after it exists. Any thread. Empty where no record can be kept (the
// folder of records cannot be made or written, the disk is full, no /proc tells the folder's path, the
// records' file system has no locks): the temporary is still made and used, and only a kill leaves it
// behind for good, as it would without records.
QByteArray recordedFolder(int folderFd);
// Adds to this process's record the hidden temporary just made as name in folder (as recordedFolder
// answered), open as fd. Any thread. 0 when it could not be recorded. A kill between the creation and this
// leaves the temporary behind: no file is ever removed by its name alone.
RecordEntry recordTemporary(const QByteArray& folder, const QByteArray& name, int fd);
// The recorded temporary has been named or removed. Any thread.
void settleTemporary(RecordEntry entry);

// Removes the hidden temporaries that runs no longer alive recorded and left behind, wherever they lie (an
// output folder, a subfolder of an unpack, the download folder), and then their records, except one that
// lists a temporary that cannot be reached now (a folder without permission for the moment): a later
// sweep tries it again. Called before a step writes into a folder. Any thread; two sweeps, of this process
// or of others, never work on one record at once.
void removeDeadTemporaries();

} // namespace taskfiles

} // namespace engine
