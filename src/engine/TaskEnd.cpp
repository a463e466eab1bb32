#include "engine/TaskEnd.h"
#include "core/Archives.h"

namespace engine {

TaskEndPlan planTaskEnd(const TaskEndFacts& facts)
{
    using Fate = TaskEndPlan::Fate;
    TaskEndPlan plan;
    const bool finished = facts.steps == StepsEnd::Finished;
    const bool failed = facts.steps == StepsEnd::FailedForSpace || facts.steps == StepsEnd::Failed;
    // A cancel or a failure leaves no results: all it made goes with the remains.
    plan.keepResults = finished;
    if (finished && facts.inputsNotAllUsed) {
        // The inputs still hold what the steps passed over: neither they nor what was made from them on the
        // way are used up.
        plan.created = Fate::Keep;
        plan.marked = Fate::Keep;
    } else if (facts.steps == StepsEnd::FailedForSpace) {
        // A full disk gets nothing back from a trash on that same disk: what the task made goes for good.
        plan.created = Fate::Delete;
        plan.marked = Fate::Delete;
    } else {
        plan.created = facts.preferences.movePartsToTrash ? Fate::Trash : Fate::Keep;
        // The remains of a run that did not finish go whatever the preference says: they are of no use.
        plan.marked = Fate::Trash;
    }
    // What a finished task made for its next step is one of the files it made; anything else never had a
    // name and needs none to go.
    plan.held = finished ? plan.created : Fate::Delete;
    plan.tellFailure = failed && !facts.programFault;
    plan.asNote = finished;
    plan.untrashedWereUsedUp = finished;
    if (!finished) return plan;
    for (const platform::Item& out : facts.results) {
        // Only results in the folder the task was given are shown: that is where the user looks for them.
        if (facts.outputFolder.isNull() || out.parent() != facts.outputFolder) continue;
        if (facts.glue && core::opensInOwnProgram(out, facts.preferences.archives))
            plan.open.append(out);
        else if (facts.preferences.showFilesAfter)
            plan.reveal.append(out);
    }
    return plan;
}

} // namespace engine
