// Documents handed over one at a time form one batch once 100 ms pass without another: all glued one by
// one when each can be glued, else all cut in one request; a batch that arrives while a sheet is open
// waits until that request has returned.
#include "RequestHarness.h"
#include <QLabel>
#include <QTest>

using Multilingual::Text;

using namespace testsupport;

namespace {

class Batching : public RequestTest {
protected:
    void SetUp() override
    {
        RequestTest::SetUp();
        m_started = App().started();
        App().setStarted(true);
    }
    void TearDown() override
    {
        App().setStarted(m_started);
        RequestTest::TearDown();
    }

    // Serves the main thread until the pending batch has been handled.
    static bool batchHandled()
    {
        return spinUntil([] { return App().openFiles().isEmpty() && !operations::RequestRunning(); })
            && spinUntil([] {
                   return !operations::requests().FileOpenTimer()
                       || !operations::requests().FileOpenTimer()->isActive();
               });
    }

private:
    bool m_started = false;
};

} // namespace

TEST_F(Batching, PartsAndArchivesAreGluedEachByItself)
{
    const QString folder = freshFolder(QStringLiteral("batch"));
    const ItemList documents { Item(writeFile(folder + QStringLiteral("/movie.mkv.001"), "a")),
        Item(writeFile(folder + QStringLiteral("/movie.mkv.002"), "b")),
        Item(writeFile(folder + QStringLiteral("/movie.mkv.003"), "c")),
        Item(writeFile(folder + QStringLiteral("/other.zip"), "z")) };
    for (const Item& d : documents)
        App().Event_OpenDocument(d);
    ASSERT_TRUE(batchHandled());

    // The three parts of one set make one task (the others are refused as the same source), the archive
    // one of its own.
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started.at(0)->FileInput, ItemList { documents.at(0) });
    EXPECT_EQ(started.at(1)->FileInput, ItemList { documents.at(3) });
    EXPECT_TRUE(dialogs.fake->messages.isEmpty());
    EXPECT_TRUE(App().openFiles().isEmpty());
}

TEST_F(Batching, AMixedBatchIsCutInOneRequest)
{
    const QString folder = freshFolder(QStringLiteral("mixed"));
    const ItemList documents { Item(writeFile(folder + QStringLiteral("/movie.mkv.001"), "a")),
        Item(writeFile(folder + QStringLiteral("/notes.txt"), "n")),
        Item(writeFile(folder + QStringLiteral("/more.txt"), "m")) };
    QStringList titles;
    SheetAnswerer answer(visibleCutSheet, [&](claDialogWindow& s) {
        titles << controls(s).heading->text();
        QTest::keyClick(&s, Qt::Key_Return);
    });
    // Handed over in quick succession, each restarting the timer.
    for (const Item& d : documents) {
        App().Event_OpenDocument(d);
        QTest::qWait(20);
    }
    ASSERT_TRUE(batchHandled());

    EXPECT_EQ(titles, QStringList { Text("CutTitleMultiple", QStringLiteral("3")) });
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started.front()->FileInput, documents);
}

TEST_F(Batching, ABatchArrivingWhileASheetIsOpenWaitsForThatRequest)
{
    const QString folder = freshFolder(QStringLiteral("late"));
    const Item first(writeFile(folder + QStringLiteral("/first.txt"), "1"));
    const Item late(writeFile(folder + QStringLiteral("/late.txt"), "2"));
    QStringList titles;
    bool secondSheetWhileFirstOpen = false;
    SheetAnswerer answer(visibleCutSheet, [&](claDialogWindow& s) {
        titles << controls(s).heading->text();
        if (titles.size() == 1) {
            // Another document comes while this sheet is up; its batch must not reach this request.
            App().Event_OpenDocument(late);
            EXPECT_TRUE(QTest::qWaitFor([] {
                const QTimer* batching = operations::requests().FileOpenTimer();
                return !batching || !batching->isActive();
            })) << "the late document's batch timer ran out";
            secondSheetWhileFirstOpen = titles.size() > 1;
        }
        QTest::keyClick(&s, Qt::Key_Escape);
    });
    App().Event_OpenDocument(first);
    ASSERT_TRUE(spinUntil([&] { return titles.size() == 2; }));
    ASSERT_TRUE(batchHandled());

    EXPECT_FALSE(secondSheetWhileFirstOpen);
    EXPECT_EQ(titles,
        (QStringList {
            Text("CutTitle", QStringLiteral("first.txt")), Text("CutTitle", QStringLiteral("late.txt")) }));
    EXPECT_TRUE(started.empty());
}
