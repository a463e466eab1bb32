// What a task does with its files, its message and its results, for every way its steps can end.
#include "engine/TaskEnd.h"
#include <gtest/gtest.h>

using engine::planTaskEnd;
using engine::StepsEnd;
using engine::TaskEndFacts;
using engine::TaskEndPlan;
using platform::Item;
using platform::ItemList;
using Fate = engine::TaskEndPlan::Fate;

namespace {

// Turns a fate into a word so that a failed EXPECT_STREQ prints "keep", "trash" or "delete" rather
// than a number; a value outside the three cases falls out of the switch and gives "?".
const char* nameOf(Fate fate)
{
    switch (fate) {
    case Fate::Keep:
        return "keep";
    case Fate::Trash:
        return "trash";
    case Fate::Delete:
        return "delete";
    }
    return "?";
}

// Labels each row's way of ending in the SCOPED_TRACE of the first test, with "?" for any value
// the switch does not list.
const char* nameOf(engine::StepsEnd end)
{
    switch (end) {
    case engine::StepsEnd::Finished:
        return "finished";
    case engine::StepsEnd::Stopped:
        return "stopped";
    case engine::StepsEnd::FailedForSpace:
        return "failed for space";
    case engine::StepsEnd::Failed:
        return "failed";
    }
    return "?";
}

// Keeps the items' order, so each comparison with an expected list checks the order as well as the
// paths.
QStringList pathsOf(const platform::ItemList& items)
{
    QStringList paths;
    for (const platform::Item& item : items)
        paths.append(item.path());
    return paths;
}

} // namespace

// Each row's first four values go into planTaskEnd, and the rest are compared with the plan. For a
// finished task, movePartsToTrash decides between trash and keep for created and held: true
// trashes both, false keeps both. Inputs not all used keep all three groups. When the steps are
// stopped or failed, held is always Delete. Created follows the preference unless the disk ran out
// of space, and then all three are deleted.
TEST(TaskEnd, WhatBecomesOfTheFilesAndWhatTheUserIsToldFollowHowTheStepsEnded)
{
    const struct Case {
        engine::StepsEnd steps;
        // fault goes to programFault, and moveParts goes to preferences.movePartsToTrash.
        bool fault, inputsNotAllUsed, moveParts;
        // expected
        bool keepResults;
        // The expected fate of each of the three file groups the plan returns.
        Fate created, marked, held;
        // usedUp is compared with plan.untrashedWereUsedUp. A note rather than a failure, and
        // used-up inputs, come only from rows that finished.
        bool tellFailure, asNote, usedUp;
    } cases[] = {
        // What a finished task made for its next step is named only when the files it made are kept.
        { engine::StepsEnd::Finished, false, false, true, true, Fate::Trash, Fate::Trash, Fate::Trash, false,
            true, true },
        { engine::StepsEnd::Finished, false, false, false, true, Fate::Keep, Fate::Trash, Fate::Keep, false,
            true, true },
        { engine::StepsEnd::Finished, false, true, true, true, Fate::Keep, Fate::Keep, Fate::Keep, false,
            true, true },
        // A task that did not end well never names it.
        { engine::StepsEnd::Stopped, false, false, false, false, Fate::Keep, Fate::Trash, Fate::Delete, false,
            false, false },
        { engine::StepsEnd::Stopped, false, false, true, false, Fate::Trash, Fate::Trash, Fate::Delete, false,
            false, false },
        // Only a finished task keeps the inputs it could not use up: a stop's remains go.
        { engine::StepsEnd::Stopped, false, true, true, false, Fate::Trash, Fate::Trash, Fate::Delete, false,
            false, false },
        { engine::StepsEnd::Failed, false, false, true, false, Fate::Trash, Fate::Trash, Fate::Delete, true,
            false, false },
        { engine::StepsEnd::Failed, false, true, false, false, Fate::Keep, Fate::Trash, Fate::Delete, true,
            false, false },
        // A fault goes to the error report, not into the task's message; its files go all the same.
        { engine::StepsEnd::Failed, true, false, true, false, Fate::Trash, Fate::Trash, Fate::Delete, false,
            false, false },
        // A full disk deletes whatever the preference says.
        { engine::StepsEnd::FailedForSpace, false, false, false, false, Fate::Delete, Fate::Delete,
            Fate::Delete, true, false, false },
        { engine::StepsEnd::FailedForSpace, false, true, true, false, Fate::Delete, Fate::Delete,
            Fate::Delete, true, false, false },
    };
    for (const Case& c : cases) {
        // The rows have no names, so the trace spells out their inputs to find the failing one.
        SCOPED_TRACE(::testing::Message()
            << nameOf(c.steps) << ", fault " << c.fault << ", inputs not all used " << c.inputsNotAllUsed
            << ", move parts " << c.moveParts);
        // Results and the output folder stay unset, because this test checks only the fates and
        // the message flags.
        engine::TaskEndFacts facts;
        facts.steps = c.steps;
        facts.programFault = c.fault;
        facts.inputsNotAllUsed = c.inputsNotAllUsed;
        facts.preferences.movePartsToTrash = c.moveParts;
        const engine::TaskEndPlan plan = engine::planTaskEnd(facts);
        EXPECT_EQ(plan.keepResults, c.keepResults);
        // Fates are compared as words for readable failures. Both sides go through the same
        // nameOf, so the comparison still matches enum equality.
        EXPECT_STREQ(nameOf(plan.created), nameOf(c.created));
        EXPECT_STREQ(nameOf(plan.marked), nameOf(c.marked));
        EXPECT_STREQ(nameOf(plan.held), nameOf(c.held));
        EXPECT_EQ(plan.tellFailure, c.tellFailure);
        EXPECT_EQ(plan.asNote, c.asNote);
        EXPECT_EQ(plan.untrashedWereUsedUp, c.usedUp);
    }
}

// Only a finished task opens or reveals anything, and only results lying directly in the output
// folder. A cut (glue false) never opens even with OpenAll and reveals everything when
// showFilesAfter is set. A glue opens the .zip and .rar results that the archives preference
// allows and reveals the rest. For example, UnpackZipOpenOthers opens old.rar and reveals
// movie.zip.
TEST(TaskEnd, AFinishedTasksResultsInItsOutputFolderAreOpenedOrRevealedAsThePreferencesSay)
{
    using core::ArchivesPreference;
    const struct Case {
        const char* what;
        engine::StepsEnd steps;
        // Every row with glue false is labelled as a cut, and none of them lists anything to open.
        bool glue;
        core::ArchivesPreference archives;
        // Governs revealing alone: with it false, the glue row still opens movie.zip but reveals
        // nothing.
        bool showFiles;
        QStringList results;
        QStringList open, reveal;
    } cases[] = {
        { "a cut", engine::StepsEnd::Finished, false, core::ArchivesPreference::OpenAll, true,
            { "/out/movie.zip.001", "/out/movie.zip.002" }, {},
            { "/out/movie.zip.001", "/out/movie.zip.002" } },
        { "a cut never opens", engine::StepsEnd::Finished, false, core::ArchivesPreference::OpenAll, true,
            { "/out/movie.zip" }, {}, { "/out/movie.zip" } },
        { "not asked to show", engine::StepsEnd::Finished, false, core::ArchivesPreference::Keep, false,
            { "/out/a.001" }, {}, {} },
        { "a glue opens as asked", engine::StepsEnd::Finished, true, core::ArchivesPreference::OpenAll, true,
            { "/out/movie.zip", "/out/notes.txt", "/out/old.rar" }, { "/out/movie.zip", "/out/old.rar" },
            { "/out/notes.txt" } },
        { "a zip archive unpacked or kept is shown", engine::StepsEnd::Finished, true,
            core::ArchivesPreference::UnpackZipOpenOthers, true, { "/out/old.rar", "/out/movie.zip" },
            { "/out/old.rar" }, { "/out/movie.zip" } },
        { "kept archives are shown", engine::StepsEnd::Finished, true, core::ArchivesPreference::Keep, true,
            { "/out/old.rar" }, {}, { "/out/old.rar" } },
        // Opening is the archives preference's alone.
        { "opens when not asked to show", engine::StepsEnd::Finished, true, core::ArchivesPreference::OpenAll,
            false, { "/out/movie.zip", "/out/notes.txt" }, { "/out/movie.zip" }, {} },
        { "outside the output folder", engine::StepsEnd::Finished, true, core::ArchivesPreference::OpenAll,
            true, { "/out/sub/movie.zip", "/elsewhere/notes.txt", "/out/kept.txt" }, {},
            { "/out/kept.txt" } },
        { "stopped", engine::StepsEnd::Stopped, true, core::ArchivesPreference::OpenAll, true,
            { "/out/movie.zip", "/out/notes.txt" }, {}, {} },
        { "failed", engine::StepsEnd::Failed, false, core::ArchivesPreference::Keep, true, { "/out/a.001" },
            {}, {} },
        { "failed for space", engine::StepsEnd::FailedForSpace, false, core::ArchivesPreference::Keep, true,
            { "/out/a.001" }, {}, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine::TaskEndFacts facts;
        facts.steps = c.steps;
        facts.glue = c.glue;
        facts.preferences.archives = c.archives;
        facts.preferences.showFilesAfter = c.showFiles;
        // Results are added in the row's order, which the expected lists follow.
        for (const QString& path : c.results)
            facts.results.append(platform::Item(path));
        // Fixed output folder. /out/sub/movie.zip and /elsewhere/notes.txt are neither opened nor
        // revealed, but /out/kept.txt is revealed.
        facts.outputFolder = platform::Item(QStringLiteral("/out"));
        const engine::TaskEndPlan plan = engine::planTaskEnd(facts);
        // Compared as ordered path lists, so the first cut row also checks that part .001 comes
        // before .002.
        EXPECT_EQ(pathsOf(plan.open), c.open);
        EXPECT_EQ(pathsOf(plan.reveal), c.reveal);
    }
}
