// The quit with workers busy: a question on screen, questions waiting their turn, hand-offs to the main
// thread. A quit happens once in a program's life, so each test here needs a program of its own: ctest
// runs every test by itself.
#include "TestEnv.h"
#include "app/App.h"
#include "core/MainThreadExecutor.h"
#include "core/Runtime.h"
#include "core/WorkerThread.h"
#include "desktop/Dialogs.h"
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// The toolkit's own dialogs (offscreen), noting what each was asked.
class ShownDialogs : public desktop::Dialogs {
public:
    QStringList shown;
    std::function<void()> whileFirstOpen; // runs inside the first dialog's event loop
    desktop::MessageAnswer message(const desktop::MessageRequest& r) override
    {
        shown << r.explanation;
        if (whileFirstOpen) QTimer::singleShot(0, std::exchange(whileFirstOpen, nullptr));
        return m_real.message(r);
    }
    QStringList openFiles(const desktop::FileRequest& r) override { return m_real.openFiles(r); }
    QString chooseFolder(const desktop::FileRequest& r) override { return m_real.chooseFolder(r); }

private:
    desktop::Dialogs& m_real = desktop::dialogs();
};

// A worker's question; it tells whether the quit cancelled it.
class Question final : public core::MainThreadExecutor {
public:
    explicit Question(const QString& text)
        : m_text(text)
    {
        execute();
    }

protected:
    void run() override
    {
        desktop::MessageRequest r;
        r.explanation = m_text;
        desktop::dialogs().message(r);
    }

private:
    QString m_text;
};

// A piece of work for the main thread that shows nothing.
class HandOff final : public core::MainThreadExecutor {
public:
    HandOff() { execute(); }

protected:
    void run() override { }
};

class Worker : public core::WorkerThread {
public:
    explicit Worker(std::function<void()> work)
        : m_work(std::move(work))
    {
    }

protected:
    void runThread() override { m_work(); }

private:
    std::function<void()> m_work;
};

// A window of the program that takes dropped files: the quit closes it last, after its wait for the
// workers.
class Window : public QWidget {
public:
    Window() { setAcceptDrops(true); }
    std::atomic<int> workersAtClose { -1 };

protected:
    void closeEvent(QCloseEvent* e) override
    {
        workersAtClose = core::WorkerThread::runningCount();
        QWidget::closeEvent(e);
    }
    void dragEnterEvent(QDragEnterEvent* e) override { e->acceptProposedAction(); }
};

// Whether window takes a drag of a file now.
bool takesADrop(QWidget& window)
{
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(QStringLiteral("/tmp/late.001")) });
    QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    return enter.isAccepted();
}

class Quit : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (app::kavelinApp().isQuitting())
            GTEST_SKIP() << "this program has quit already: run each test on its own";
        window.show();
    }
    void TearDown() override { desktop::setDialogs(nullptr); }

    std::shared_ptr<Worker> start(std::function<void()> work)
    {
        auto worker = std::make_shared<Worker>(std::move(work));
        worker->run();
        workers.push_back(worker);
        return worker;
    }
    // Serves the main thread until the quit has closed the windows.
    bool quitEnded()
    {
        return testsupport::spinUntil([&] { return !window.isVisible(); });
    }

    Window window;
    std::vector<std::shared_ptr<Worker>> workers;
};

} // namespace

TEST_F(Quit, ClosesTheQuestionOnScreenCancelsTheOnesWaitingAndEndsEveryWorkerBeforeTheWindowsClose)
{
    auto dialogs = std::make_shared<ShownDialogs>();
    desktop::setDialogs(dialogs);
    std::atomic<int> cancelled { 0 };
    std::atomic<bool> secondAsking { false };
    bool quitReturned = false;
    QWidget* modalAfterQuit = nullptr;
    bool tookADrop = true;
    // From inside the first question's dialog, with a second question asked behind it: the quit, as a
    // signal brings it.
    dialogs->whileFirstOpen = [&] {
        start([&] {
            secondAsking = true;
            Question second(QStringLiteral("second"));
            if (second.cancelled()) ++cancelled;
        });
        testsupport::spinUntil([&] { return secondAsking.load(); });
        app::kavelinApp().requestQuit(false);
        quitReturned = true;
        modalAfterQuit = QApplication::activeModalWidget();
        // Nothing new starts while the quit runs: neither a document handed over nor a drop.
        app::kavelinApp().onOpenDocument(platform::Item(QStringLiteral("/tmp/late.001")));
        tookADrop = takesADrop(window);
    };
    ASSERT_TRUE(takesADrop(window));
    start([&] {
        Question first(QStringLiteral("first"));
        if (first.cancelled()) ++cancelled;
    });

    ASSERT_TRUE(quitEnded());
    EXPECT_TRUE(quitReturned);
    EXPECT_EQ(modalAfterQuit, nullptr) << "the question stayed on screen";
    EXPECT_TRUE(app::kavelinApp().openFiles().isEmpty());
    EXPECT_FALSE(tookADrop);
    EXPECT_EQ(window.workersAtClose.load(), 0) << "the quit ran out its time waiting for a worker";
    EXPECT_EQ(cancelled.load(), 2);
    EXPECT_EQ(dialogs->shown, QStringList { QStringLiteral("first") });
    EXPECT_EQ(core::WorkerThread::runningCount(), 0);
}

TEST_F(Quit, WhileWorkersHandWorkToTheMainThreadEndsThemAllWithTheirLaterRequestsCancelled)
{
    std::atomic<int> handedOff { 0 };
    std::atomic<int> cancelled { 0 };
    for (int i = 0; i < 4; ++i)
        start([&] {
            for (;;) {
                HandOff h;
                if (h.cancelled()) break;
                ++handedOff;
            }
            ++cancelled;
        });
    ASSERT_TRUE(testsupport::spinUntil([&] { return handedOff.load() >= 200; }));
    app::kavelinApp().requestQuit(false);

    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.workersAtClose.load(), 0);
    EXPECT_EQ(cancelled.load(), 4);
    EXPECT_EQ(core::WorkerThread::runningCount(), 0);
}

TEST_F(Quit, BeginsOnceForTheWholeProgramAndNoWorkerStartsAfterIt)
{
    EXPECT_FALSE(core::quitting());
    app::kavelinApp().requestQuit(false);
    ASSERT_TRUE(quitEnded());
    EXPECT_TRUE(core::quitting());
    EXPECT_TRUE(app::kavelinApp().isQuitting());
    // Whoever asks to begin it again is told it has begun already.
    EXPECT_FALSE(core::beginQuit());

    std::atomic<bool> ran { false };
    auto late = start([&] { ran = true; });
    EXPECT_FALSE(late->isRunning());
    EXPECT_EQ(core::WorkerThread::runningCount(), 0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran.load());
}
