// Documents handed over one at a time form one batch once 100 ms pass without another: all glued one by
// one when each can be glued, else all cut in one request; a batch that arrives while a sheet is open
// waits until that request has returned.
#include "RequestHarness.h"
#include <QLabel>
#include <QTest>

using core::multilingual::languageText;

using namespace testsupport;

namespace {

class Batching : public RequestTest {
protected:
    void SetUp() override
    {
        RequestTest::SetUp();
        m_started = app::kavelinApp().started();
        app::kavelinApp().setStarted(true);
    }
    void TearDown() override
    {
        app::kavelinApp().setStarted(m_started);
        RequestTest::TearDown();
    }

    // Serves the main thread until the pending batch has been handled.
    static bool batchHandled()
    {
        return spinUntil([] {
            return app::kavelinApp().openFiles().isEmpty() && !operations::requestRunning();
        }) && spinUntil([] {
            return !operations::requests().fileOpenTimer()
                || !operations::requests().fileOpenTimer()->isActive();
        });
    }

private:
    bool m_started = false;
};

} // namespace

TEST_F(Batching, PartsAndArchivesAreGluedEachByItself)
{
    const QString folder = freshFolder(QStringLiteral("batch"));
    const platform::ItemList documents { platform::Item(
                                             writeFile(folder + QStringLiteral("/movie.mkv.001"), "a")),
        platform::Item(writeFile(folder + QStringLiteral("/movie.mkv.002"), "b")),
        platform::Item(writeFile(folder + QStringLiteral("/movie.mkv.003"), "c")),
        platform::Item(writeFile(folder + QStringLiteral("/other.zip"), "z")) };
    for (const platform::Item& d : documents)
        app::kavelinApp().onOpenDocument(d);
    ASSERT_TRUE(batchHandled());

    // The three parts of one set make one task (the others are refused as the same source), the archive
    // one of its own.
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started.at(0)->inputs, platform::ItemList { documents.at(0) });
    EXPECT_EQ(started.at(1)->inputs, platform::ItemList { documents.at(3) });
    EXPECT_TRUE(dialogs.fake->messages.isEmpty());
    EXPECT_TRUE(app::kavelinApp().openFiles().isEmpty());
}

TEST_F(Batching, AMixedBatchIsCutInOneRequest)
{
    const QString folder = freshFolder(QStringLiteral("mixed"));
    const platform::ItemList documents { platform::Item(
                                             writeFile(folder + QStringLiteral("/movie.mkv.001"), "a")),
        platform::Item(writeFile(folder + QStringLiteral("/notes.txt"), "n")),
        platform::Item(writeFile(folder + QStringLiteral("/more.txt"), "m")) };
    QStringList titles;
    SheetAnswerer answer(visibleCutSheet, [&](operations::DialogWindow& s) {
        titles << controls(s).heading->text();
        QTest::keyClick(&s, Qt::Key_Return);
    });
    // Handed over in quick succession, each restarting the timer.
    for (const platform::Item& d : documents) {
        app::kavelinApp().onOpenDocument(d);
        QTest::qWait(20);
    }
    ASSERT_TRUE(batchHandled());

    EXPECT_EQ(titles, QStringList { languageText("CutTitleMultiple", QStringLiteral("3")) });
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started.front()->inputs, documents);
}

TEST_F(Batching, ABatchArrivingWhileASheetIsOpenWaitsForThatRequest)
{
    const QString folder = freshFolder(QStringLiteral("late"));
    const platform::Item first(writeFile(folder + QStringLiteral("/first.txt"), "1"));
    const platform::Item late(writeFile(folder + QStringLiteral("/late.txt"), "2"));
    QStringList titles;
    bool secondSheetWhileFirstOpen = false;
    SheetAnswerer answer(visibleCutSheet, [&](operations::DialogWindow& s) {
        titles << controls(s).heading->text();
        if (titles.size() == 1) {
            // Another document comes while this sheet is up; its batch must not reach this request.
            app::kavelinApp().onOpenDocument(late);
            EXPECT_TRUE(QTest::qWaitFor([] {
                const QTimer* batching = operations::requests().fileOpenTimer();
                return !batching || !batching->isActive();
            })) << "the late document's batch timer ran out";
            secondSheetWhileFirstOpen = titles.size() > 1;
        }
        QTest::keyClick(&s, Qt::Key_Escape);
    });
    app::kavelinApp().onOpenDocument(first);
    ASSERT_TRUE(spinUntil([&] { return titles.size() == 2; }));
    ASSERT_TRUE(batchHandled());

    EXPECT_FALSE(secondSheetWhileFirstOpen);
    EXPECT_EQ(titles,
        (QStringList { languageText("CutTitle", QStringLiteral("first.txt")),
            languageText("CutTitle", QStringLiteral("late.txt")) }));
    EXPECT_TRUE(started.empty());
}
