// The folder a request writes its results to: the nearest folder above all chosen items when it can be
// written to, otherwise the one the user picks in the folder chooser over the main window.
#include "DesktopTestEnv.h"
#include "LanguageGuard.h"
#include "RequestWindows.h"
#include "TestEnv.h"
#include "app/App.h"
#include "platform/Files.h"
#include <QDir>
#include <QSet>
#include <QWidget>
#include <gtest/gtest.h>

using namespace testsupport;
using operations::OutputFolder;
using operations::OutputFolderKind;
using operations::requests;

namespace {

// Each test gets a fresh root folder, a fake chooser that records its requests, and a main window
// to parent sheets on.
class PerformFolder : public ::testing::Test {
protected:
    // The tests run as root, where every folder is writable: the fake test answers from `unwritable`.
    PerformFolder()
    {
        // The lambda captures `this`, so a test can change `unwritable` at any time and the next
        // writability check sees the change.
        platform::setWritableTest([this](const QString& path) { return !unwritable.contains(path); });
        root = freshFolder(QStringLiteral("perform"));
    }
    // Removes the hook so later tests see the real writability check again.
    ~PerformFolder() override { platform::setWritableTest({}); }

    // Makes the folders and files of `paths` (relative to root; a trailing "/" makes a folder) and
    // returns their items in the same order.
    platform::ItemList make(const QStringList& paths) const
    {
        platform::ItemList items;
        for (const QString& p : paths) {
            const QString full = root + QLatin1Char('/') + p;
            if (p.endsWith(QLatin1Char('/')))
                QDir().mkpath(full);
            else if (!QFileInfo::exists(full))
                writeFile(full, "x");
            items.append(platform::Item::fromUserPath(full));
        }
        return items;
    }
    platform::Item at(const QString& relative) const
    {
        return platform::Item::fromUserPath(root + QLatin1Char('/') + relative);
    }

    // The chooser's prompt is the "AppWhereIsWd" text, a newline, and the explanation for the
    // kind, e.g. "Where to?\nfor the archive" for Compress.
    LanguageGuard language {
        { QStringLiteral("AppWhereIsWd"), QStringLiteral("ButtonChoose"),
            QStringLiteral("AppWhereIsWdExplanation0"), QStringLiteral("AppWhereIsWdExplanation1"),
            QStringLiteral("AppWhereIsWdExplanation2"), QStringLiteral("AppWhereIsWdExplanation3") },
        { QStringLiteral("Where to?"), QStringLiteral("Pick"), QStringLiteral("for the parts"),
            QStringLiteral("for the archive"), QStringLiteral("for the glued file"),
            QStringLiteral("where the parts are") }
    };
    FakeDialogs dialogs;
    QSet<QString> unwritable;
    QWidget mainWindow;
    QString root;
    // This member is declared after mainWindow, so the window it hands out is built before it and
    // destroyed after it.
    testsupport::RequestWindows windows { [this] { return &mainWindow; } };
};

TEST_F(PerformFolder, WritableFolderOfASingleFileIsTakenWithoutAsking)
{
    const platform::ItemList items = make({ QStringLiteral("in/movie.mkv") });
    const operations::OutputFolder output
        = operations::requests().calculatePerformFolder(items, operations::OutputFolderKind::Cut);
    EXPECT_EQ(output.folder, at(QStringLiteral("in")));
    EXPECT_EQ(output.outcome, operations::OutputFolder::Outcome::Found);
    EXPECT_TRUE(dialogs.fake->fileRequests.isEmpty());
}

TEST_F(PerformFolder, CandidateIsTheNearestFolderAboveEveryItem)
{
    // Each case names its situation, lists items relative to root, and gives the folder expected
    // for them.
    struct Case {
        const char* what;
        QStringList items;
        QString expected; // relative to root
    };
    // A folder item's own folder is not the answer: "P/F/" with "P/F/a.txt" climbs to P. The depth
    // of the first item doesn't matter either, e.g. "P/A/x/y/a.txt", "P/B/b.txt" and "P/c.txt" all
    // meet at P.
    const Case cases[] = {
        { "two files in one folder", { "P/a.txt", "P/b.txt" }, "P" },
        { "files in sibling folders", { "P/A/a.txt", "P/B/b.txt" }, "P" },
        { "first item deeper than the others", { "P/A/x/y/a.txt", "P/B/b.txt", "P/c.txt" }, "P" },
        { "others deeper than the first", { "P/a.txt", "P/B/x/b.txt", "P/C/y/z/c.txt" }, "P" },
        { "a folder and a file inside it", { "P/F/", "P/F/a.txt" }, "P" },
        { "a file and the folder it is in", { "P/F/a.txt", "P/F/" }, "P" },
        { "a folder and a file deep inside it", { "P/F/", "P/F/x/y/a.txt" }, "P" },
        { "the same file twice", { "P/a.txt", "P/a.txt" }, "P" },
        { "the same folder twice", { "P/F/", "P/F/" }, "P" },
        // Folders are told apart by their exact names.
        { "folders differing only in case", { "P/Dir/a.txt", "P/dir/b.txt" }, "P" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh root for each case keeps one case's files from showing up in another's.
        root = freshFolder(QStringLiteral("climb"));
        const operations::OutputFolder output = operations::requests().calculatePerformFolder(
            make(c.items), operations::OutputFolderKind::Compress);
        EXPECT_EQ(output.folder, at(c.expected));
        // Only a cancellation is ruled out here; the folder check above carries the case.
        EXPECT_NE(output.outcome, operations::OutputFolder::Outcome::Cancelled);
    }
    EXPECT_TRUE(dialogs.fake->fileRequests.isEmpty());
}

TEST_F(PerformFolder, NoCandidateGivesNoneWithoutAskingEvenWhenNothingIsWritable)
{
    // This replaces the fixture's hook so that nothing is writable; with no candidate at all, the
    // chooser still must not be shown.
    platform::setWritableTest([](const QString&) { return false; });
    const platform::ItemList file = make({ QStringLiteral("a.txt") });
    // "/" has no folder above it, so a list containing it has no candidate, whether it appears
    // alone, with a file, or twice.
    const platform::Item top = platform::Item::fromUserPath(QStringLiteral("/"));
    const platform::ItemList cases[] = { { top }, { top, file.at(0) }, { top, top } };
    for (const platform::ItemList& items : cases) {
        SCOPED_TRACE(items.size());
        const operations::OutputFolder output
            = operations::requests().calculatePerformFolder(items, operations::OutputFolderKind::Cut);
        EXPECT_TRUE(output.folder.isNull());
        EXPECT_EQ(output.outcome, operations::OutputFolder::Outcome::NoFolder);
    }
    EXPECT_TRUE(dialogs.fake->fileRequests.isEmpty());
}

TEST_F(PerformFolder, UnwritableCandidateAsksTheUserWithTheKindsPrompt)
{
    const platform::ItemList items
        = make({ QStringLiteral("locked/a.txt"), QStringLiteral("locked/sub/b.txt") });
    const platform::ItemList elsewhere = make({ QStringLiteral("out/") });
    const QString locked = at(QStringLiteral("locked")).path();
    const QString out = elsewhere.at(0).path();
    unwritable.insert(locked);

    struct Case {
        operations::OutputFolderKind kind;
        QString prompt;
        QString answer; // what the chooser hands back
    };
    // The answers out, out + "/" and out + "/./" must all come back as `out`, which shows the
    // chosen path is cleaned. Unexplained and an out-of-range kind both get an empty prompt.
    const Case cases[] = {
        { operations::OutputFolderKind::Cut, "Where to?\nfor the parts", out },
        { operations::OutputFolderKind::Compress, "Where to?\nfor the archive", out + "/" },
        { operations::OutputFolderKind::GluedFile, "Where to?\nfor the glued file", out + "/./" },
        { operations::OutputFolderKind::PartsFolder, "Where to?\nwhere the parts are", out },
        { operations::OutputFolderKind::Unexplained, "", out },
        { static_cast<operations::OutputFolderKind>(-1), "", out },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        // Clearing the recorded requests for each case makes the single-request check count only
        // this call.
        dialogs.fake->fileRequests.clear();
        dialogs.fake->fileAnswers = { { c.answer } };
        // The chosen folder is returned as chosen, cleaned, without a writability test of its own.
        unwritable.insert(out);
        const operations::OutputFolder output = operations::requests().calculatePerformFolder(items, c.kind);
        EXPECT_EQ(output.folder.path(), out);
        unwritable.remove(out);
        EXPECT_EQ(output.outcome, operations::OutputFolder::Outcome::Found);
        ASSERT_EQ(dialogs.fake->fileRequests.size(), 1);
        const desktop::FileRequest& r = dialogs.fake->fileRequests.at(0);
        EXPECT_EQ(r.title, QStringLiteral("Where to?"));
        EXPECT_EQ(r.actionButton, QStringLiteral("Pick"));
        EXPECT_EQ(r.prompt, c.prompt);
        // The chooser opens at the unwritable candidate, with the main window as its parent.
        EXPECT_EQ(r.folder, locked);
        EXPECT_EQ(r.parent, &mainWindow);
    }
}

TEST_F(PerformFolder, CancelledChooserGivesNoneAndSaysSoUntilTheNextCall)
{
    const platform::ItemList items = make({ QStringLiteral("locked/a.txt") });
    unwritable.insert(at(QStringLiteral("locked")).path());
    // With no parent window, the chooser's request is recorded with a null parent, which the check
    // below confirms.
    windows.setSheetParent(nullptr); // no main window yet: an application-modal chooser

    // No answer is queued for the fake chooser here, and the call reports Cancelled with a null
    // folder.
    const operations::OutputFolder cancelled
        = operations::requests().calculatePerformFolder(items, operations::OutputFolderKind::GluedFile);
    EXPECT_TRUE(cancelled.folder.isNull());
    EXPECT_EQ(cancelled.outcome, operations::OutputFolder::Outcome::Cancelled);
    ASSERT_EQ(dialogs.fake->fileRequests.size(), 1);
    EXPECT_EQ(dialogs.fake->fileRequests.at(0).parent, nullptr);

    // Once the candidate is writable, the next call takes it without a new request (the count
    // stays at 1), so the earlier cancellation does not carry over.
    unwritable.clear();
    const operations::OutputFolder found
        = operations::requests().calculatePerformFolder(items, operations::OutputFolderKind::GluedFile);
    EXPECT_EQ(found.folder, at(QStringLiteral("locked")));
    EXPECT_EQ(found.outcome, operations::OutputFolder::Outcome::Found);
    EXPECT_EQ(dialogs.fake->fileRequests.size(), 1);
}

} // namespace
