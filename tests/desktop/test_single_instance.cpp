/*
 * Tests the handover between launches: one SingleInstance listens on a Unix socket under a name,
 * and a later one with the same name sends it a list of paths, which arrives through the
 * filesReceived signal. Each test draws a fresh name from uniqueName, so tests never meet each
 * other's sockets. Senders run on a helper thread while the test thread waits in spinUntil, so the
 * listener can answer. The cases cover odd path characters, an empty list, two launches racing, a
 * socket file with no listener, a second listen on a busy name, and the private fallback folder
 * used when XDG_RUNTIME_DIR is unset.
 */
#include "TestEnv.h"
#include "desktop/SingleInstance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using desktop::SingleInstance;

using testsupport::spinUntil;

namespace {

// The second launch runs on its own thread, as it would in its own process: its blocking waits must not
// stop the first instance's event loop from answering.
bool sendFromSecondLaunch(desktop::SingleInstance& second, const QStringList& paths)
{
    // finished is atomic because the launch thread sets it while this thread polls it; sent is
    // plain, since it is read only after join, which orders the thread's write before the read.
    std::atomic<bool> finished { false };
    bool sent = false;
    std::thread launch([&] {
        sent = second.sendToRunning(paths);
        finished = true;
    });
    // Joining at once would block this thread; spinUntil waits instead, and join then only reaps a
    // thread that has already finished.
    spinUntil([&] { return finished.load(); });
    launch.join();
    return sent;
}

QString uniqueName(const char* hint)
{
    // The counter only grows, so each call gives a new name: uniqueName("hand") and then
    // uniqueName("race") give kavelin-test-hand-1 and kavelin-test-race-2.
    static int n = 0;
    return QStringLiteral("kavelin-test-%1-%2").arg(QLatin1String(hint)).arg(++n);
}

TEST(SingleInstance, SecondLaunchHandsItsFilesToTheFirst)
{
    const QString name = uniqueName("hand");
    desktop::SingleInstance first(name);
    ASSERT_TRUE(first.listen());
    // The socket file lies directly in XDG_RUNTIME_DIR under the bare name.
    EXPECT_EQ(first.socketPath(), qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + name);
    QSignalSpy received(&first, &desktop::SingleInstance::filesReceived);

    // Non-ASCII letters with spaces and '&', an empty list, and names with control characters; the
    // comparison below fails if a transfer splits names at line ends or drops trailing spaces.
    const QList<QStringList> launches = {
        { QStringLiteral("/tmp/movie.zip.001"),
            QStringLiteral("/home/u/F\u00fcr dich/\u00e9t\u00e9 & more.zip") },
        {},
        // Any byte but NUL may stand in a name, line ends included.
        { QStringLiteral("/tmp/two\nlines.001"), QStringLiteral("/tmp/\n"),
            QStringLiteral("/tmp/cr\r\n\nend "), QStringLiteral("/tmp/\ttab") },
    };
    for (const QStringList& paths : launches) {
        // Cleared each round so that at(0) is the signal from this launch, not the one before.
        received.clear();
        desktop::SingleInstance second(name);
        EXPECT_TRUE(sendFromSecondLaunch(second, paths));
        ASSERT_TRUE(spinUntil([&] { return received.size() >= 1; }));
        EXPECT_EQ(received.at(0).at(0).toStringList(), paths);
    }
}

TEST(SingleInstance, OfTwoLaunchesAtTheSameMomentExactlyOneBecomesTheFirst)
{
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const QString name = uniqueName("race");
        // Both objects share one name, as two processes started at the same moment would.
        desktop::SingleInstance launch[2] = { desktop::SingleInstance(name), desktop::SingleInstance(name) };
        const QStringList paths[2] = { { QStringLiteral("/a/first") }, { QStringLiteral("/b/second") } };
        // -1 means still running, 0 means no running instance was found, 1 means the files were
        // handed over.
        std::atomic<int> sent[2] = { -1, -1 };
        // The latch releases both threads together so that their sendToRunning calls overlap as
        // closely as possible.
        std::latch ready(2);
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([&, i] {
                ready.arrive_and_wait();
                sent[i] = launch[i].sendToRunning(paths[i]) ? 1 : 0;
            });
        // The one that found nobody to hand over to runs as the first instance and listens; the other
        // waits for it and hands its files over.
        ASSERT_TRUE(spinUntil([&] { return sent[0] == 0 || sent[1] == 0; }));
        // If both threads returned 0, launch 0 is picked and the check below reports the failure.
        const int first = sent[0] == 0 ? 0 : 1;
        QSignalSpy received(&launch[first], &desktop::SingleInstance::filesReceived);
        EXPECT_TRUE(launch[first].listen());
        // The other launch may still be waiting for a listener, so it is given until now to
        // finish.
        EXPECT_TRUE(spinUntil([&] { return sent[1 - first] != -1; }));
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(sent[1 - first], 1) << "both launches ran as the first instance";
        ASSERT_TRUE(spinUntil([&] { return received.size() == 1; }));
        EXPECT_EQ(received.at(0).at(0).toStringList(), paths[1 - first]);
        // The name is already held by the first launch, so a second listen on it must fail.
        EXPECT_FALSE(launch[1 - first].listen());
    }
}

TEST(SingleInstance, NothingListeningMeansNoRunningInstance)
{
    // Nothing has listened on this fresh name, so sendToRunning has nobody to connect to.
    desktop::SingleInstance lonely(uniqueName("none"));
    EXPECT_FALSE(lonely.sendToRunning({ QStringLiteral("/x") }));
}

TEST(SingleInstance, SocketLeftByACrashIsReplaced)
{
    const QString name = uniqueName("stale");
    desktop::SingleInstance first(name);
    // Binding without listening, then closing, leaves a socket file that refuses connections, as a
    // crashed instance would leave it.
    const QByteArray path = QFile::encodeName(first.socketPath());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // The zeroed addr supplies the terminating NUL after the copied path bytes.
    memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd); // the file stays, nobody listens

    // A leftover file with no listener must not count as a running instance.
    EXPECT_FALSE(first.sendToRunning({ QStringLiteral("/x") }));
    // listen must succeed even though the socket file already exists.
    ASSERT_TRUE(first.listen());
    QSignalSpy received(&first, &desktop::SingleInstance::filesReceived);
    desktop::SingleInstance second(name);
    EXPECT_TRUE(sendFromSecondLaunch(second, { QStringLiteral("/y") }));
    EXPECT_TRUE(spinUntil([&] { return received.size() == 1; }));
}

TEST(SingleInstance, RunningInstanceKeepsItsSocketAndSeesNoStrayRequest)
{
    const QString name = uniqueName("busy");
    desktop::SingleInstance first(name);
    ASSERT_TRUE(first.listen());
    QSignalSpy received(&first, &desktop::SingleInstance::filesReceived);

    desktop::SingleInstance intruder(name);
    // A second listen on a live name fails and must leave the first instance's socket working.
    EXPECT_FALSE(intruder.listen());

    // The intruder's look at the socket must not reach the first instance as a launch without files.
    desktop::SingleInstance second(name);
    const QStringList paths { QStringLiteral("/a b/c") };
    EXPECT_TRUE(sendFromSecondLaunch(second, paths));
    ASSERT_TRUE(spinUntil([&] { return received.size() >= 1; }));
    // Lets any signal still queued from the intruder's probe arrive before every recorded call is
    // checked.
    QCoreApplication::processEvents();
    for (const QList<QVariant>& call : received)
        EXPECT_EQ(call.at(0).toStringList(), paths);
}

// Without XDG_RUNTIME_DIR the socket lives in a folder of ours in the temporary folder, never in one
// another user could have prepared.
class SingleInstanceFallback : public ::testing::Test {
protected:
    // Saves both variables, drops XDG_RUNTIME_DIR and points TMPDIR at a fresh folder, so
    // QDir::tempPath, and with it the expected folder, is new for each test.
    void SetUp() override
    {
        m_runtime = qgetenv("XDG_RUNTIME_DIR");
        m_tmp = qgetenv("TMPDIR");
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(testsupport::freshFolder(QStringLiteral("tmp"))));
        folder = QDir::tempPath() + QStringLiteral("/kavelin-") + QString::number(::getuid());
    }
    void TearDown() override
    {
        qputenv("XDG_RUNTIME_DIR", m_runtime);
        qputenv("TMPDIR", m_tmp);
    }
    QString folder;

private:
    QByteArray m_runtime, m_tmp;
};

TEST_F(SingleInstanceFallback, PrivateFolderIsMadeAndUsed)
{
    desktop::SingleInstance first(QStringLiteral("kavelin"));
    ASSERT_TRUE(first.listen());
    // The socket lies in the per-user folder, kavelin- followed by the numeric user id.
    EXPECT_EQ(first.socketPath(), folder + QStringLiteral("/kavelin"));
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    // lstat does not follow links, so the mode checked belongs to the folder itself and must be
    // exactly 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(SingleInstanceFallback, ForeignLookingFolderIsRefused)
{
    // One folder is readable by others (0755); the other is a link to a folder that is itself
    // 0700, which only a check that does not follow links refuses.
    enum Setup { OpenFolder, LinkToPrivateFolder };
    for (Setup setup : { OpenFolder, LinkToPrivateFolder }) {
        SCOPED_TRACE(int(setup));
        // Clears the folder left by an earlier setup, whether a real folder or a link.
        QDir(folder).removeRecursively();
        QFile::remove(folder);
        if (setup == OpenFolder) {
            ASSERT_TRUE(QDir().mkpath(folder));
            ::chmod(QFile::encodeName(folder).constData(), 0755);
        } else {
            const QString real = testsupport::freshFolder(QStringLiteral("real"));
            ::chmod(QFile::encodeName(real).constData(), 0700);
            ASSERT_EQ(
                ::symlink(QFile::encodeName(real).constData(), QFile::encodeName(folder).constData()), 0);
        }
        desktop::SingleInstance si(QStringLiteral("kavelin"));
        // A refused folder stops both roles: this launch neither listens nor hands over.
        EXPECT_FALSE(si.listen());
        EXPECT_FALSE(si.sendToRunning({}));
    }
}

} // namespace
