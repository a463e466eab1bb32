#pragma once
// What a task does with its files and its results once its steps are over: a decision taken from how the
// steps ended and a few facts about the task, apart from the carrying out, so that every way a task can end
// can be checked without making files.
#include "engine/TaskHost.h"
#include "platform/Item.h"

namespace engine {

// How the steps of a task ended. Running out of room is told apart from the other failures because the
// trash on a full disk gets nothing back.
enum class StepsEnd { Finished, Stopped, FailedForSpace, Failed };

struct TaskEndFacts {
    StepsEnd steps = StepsEnd::Finished;
    // The failure was a fault of the program's own, which goes to the error report instead of a message.
    bool programFault = false;
    // A step could not use all of its input (an archive with entries it had to pass over).
    bool inputsNotAllUsed = false;
    // The task glues: its first step decodes.
    bool glue = false;
    // As read again before the end, so that a change made while the task ran applies.
    TaskPreferences preferences;
    // The last step's outputs, the task's results (none without steps).
    platform::ItemList results;
    // The first step's output folder: only results made right there are shown.
    platform::Item outputFolder;
};

struct TaskEndPlan {
    // What becomes of the files of a list. A kept list is let go of: its files stay where they are.
    enum class Fate { Keep, Trash, Delete };

    // The results are taken out of the files the task made before these meet their fate.
    bool keepResults = false;
    // The files the task made (Task::createdFiles).
    Fate created = Fate::Keep;
    // The used-up inputs, or the remains of a run that did not finish (Task::filesToTrash).
    Fate marked = Fate::Keep;
    // The outputs that waited without a name for the next step (the archive a packed cut reads): named in
    // their folder only when they are kept, moved to the trash without ever having had that name, or gone
    // without one.
    Fate held = Fate::Delete;

    // The failure is told in the task's message.
    bool tellFailure = false;
    // What the user must be told comes as a note, not as an error: the task did its work.
    bool asNote = false;
    // The files the trash refused were used up by the work, not the remains of a run that did not finish.
    bool untrashedWereUsedUp = false;

    // Handed to their own programs, in this order, then the others shown together in the file manager.
    platform::ItemList open;
    platform::ItemList reveal;
};

TaskEndPlan planTaskEnd(const TaskEndFacts& facts);

} // namespace engine
