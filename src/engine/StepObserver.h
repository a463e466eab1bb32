#pragma once
// What a caller can see of a running step at the points where its work may be watched or held: after a
// chunk of an output file is written, and when an archive entry is about to be packed or unpacked. The
// program watches nothing (a task's observer is null); the tests stop, pause or change the world there.
#include "platform/Item.h"
#include <QString>

namespace engine {

// Called on the worker thread, between two pieces of work, with nothing of the step's held open that a
// stop or a change of the files could not meet.
class StepObserver {
public:
    virtual ~StepObserver() = default;

    // done bytes of file have been written (0: the file has just been started).
    virtual void chunkWritten(const platform::Item& file, qint64 done)
    {
        (void)file;
        (void)done;
    }
    // The entry is about to be packed or unpacked.
    virtual void entryStarted(const QString& name) { (void)name; }
};

} // namespace engine
