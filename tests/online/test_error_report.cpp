// The error report of an exception nobody caught: what it says, what Send delivers, what the user hears
// of the answer, and that the program runs on.
#include "OnlineHarness.h"
#include "core/Multilingual.h"
#include "core/Runtime.h"
#include "core/WorkerThread.h"
#include "online/ErrorReport.h"
#include "online/OnlineSetup.h"
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <stdexcept>
#include <sys/utsname.h>
#include <system_error>

namespace {

using desktop::MessageAnswer;
using testsupport::decodeForm;
using testsupport::FakeReply;
using testsupport::spinUntil;

// Reads the literal as UTF-8, so texts such as "jürgen" and "€" below arrive intact.
QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// PRETTY_NAME of the os-release file; empty when the system has none.
QString prettyDistributionName()
{
    // Only the first of the two files that opens is read. If it has no PRETTY_NAME line the result
    // is empty, and the second file is not tried.
    for (const char* file : { "/etc/os-release", "/usr/lib/os-release" }) {
        QFile f(QString::fromLatin1(file));
        if (!f.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (!line.startsWith("PRETTY_NAME=")) continue;
            // 12 is the length of "PRETTY_NAME=". For example, PRETTY_NAME="Example Linux" gives
            // "Example Linux".
            QByteArray value = line.mid(12).trimmed();
            // A quote is stripped only when the same mark stands at both ends. A value made of a
            // lone quote is kept as it is.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')
                && value.back() == value.front())
                value = value.mid(1, value.size() - 2);
            return QString::fromUtf8(value);
        }
        return {};
    }
    return {};
}

// Declared in the anonymous namespace, so the type name the fault reports must carry that
// namespace.
struct OwnFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// fromCurrentException is called inside the catch, where the thrown object is the current
// exception. If thrower throws nothing, the result is a default ProgramFault.
template <class Throw> core::ProgramFault caught(Throw thrower)
{
    try {
        thrower();
    } catch (...) {
        return core::ProgramFault::fromCurrentException();
    }
    return {};
}

// An object whose handler of one event throws, as a fault in any of the program's handlers would.
class Thrower : public QObject {
public:
    // Counted before the throw, so the count shows that each posted event reached the handler.
    int handled = 0;
    bool event(QEvent* e) override
    {
        if (e->type() != QEvent::User) return QObject::event(e);
        ++handled;
        // The & and = in the text must survive the form encoding of the report that is sent.
        throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "writing \"a&b=c\"");
    }
};

// Installs the online services for each test and saves the AppOnline that was there before;
// TearDown puts it back.
class ErrorReportTest : public OnlineTest {
protected:
    void SetUp() override
    {
        OnlineTest::SetUp();
        m_online = app::kavelinApp().appOnline();
        online::installOnlineServices();
    }
    void TearDown() override
    {
        app::kavelinApp().setOnline(m_online);
        OnlineTest::TearDown();
    }

private:
    app::AppOnline* m_online = nullptr;
};

} // namespace

TEST(ProgramFaults, NameTheClassMessageAndNumber)
{
    const core::ProgramFault runtime = caught([] { throw std::runtime_error("bad thing"); });
    EXPECT_EQ(runtime.type, s("std::runtime_error"));
    EXPECT_EQ(runtime.message, s("bad thing"));
    // A runtime_error carries no error number, so the number is 0.
    EXPECT_EQ(runtime.number, 0);

    const core::ProgramFault system
        = caught([] { throw std::system_error(std::make_error_code(std::errc::permission_denied)); });
    EXPECT_EQ(system.type, s("std::system_error"));
    // For a system_error the number is its error code's value: EACCES for permission_denied.
    EXPECT_EQ(system.number, EACCES);

    EXPECT_EQ(caught([] { throw OwnFault("x"); }).type, s("(anonymous namespace)::OwnFault"));
    // A thrown value that is not an exception object still gets its type named, with an empty
    // message.
    EXPECT_EQ(caught([] { throw 42; }).type, s("int"));
    EXPECT_TRUE(caught([] { throw 42; }).message.isEmpty());
}

TEST(ProgramFaults, ReportHasClassMessageNumberThenTheStack)
{
    // The expected layout is type, message and number, one per line, then one line for each stack
    // entry. An empty message leaves an empty line: "std::runtime_error\n\n0".
    const struct {
        core::ProgramFault fault;
        const char* report;
    } cases[] = {
        { { s("std::logic_error"), s("nil object"), 0, {} }, "std::logic_error\nnil object\n0" },
        { { s("std::runtime_error"), QString(), 0, {} }, "std::runtime_error\n\n0" },
        { { s("std::system_error"), s("full"), -28, {} }, "std::system_error\nfull\n-28" },
        { { s("E"), s("m"), 5, { s("at a()"), s("at b()") } }, "E\nm\n5\nat a()\nat b()" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(online::ErrorReport::reportText(c.fault), s(c.report));
}

TEST(ProgramFaults, ScrubbingTakesOutTheHomeAndTheUserNameWhereTheyStand)
{
    using Identity = online::ErrorReport::Identity;
    // An identity has a list of homes and a user name. alice has two homes, and either one becomes
    // "~".
    const Identity alice { { s("/home/alice"), s("/data/people/alice") }, s("alice") };
    // A name this short is an ordinary word more often than a name: it goes only where it is a path's part.
    const Identity a { { s("/home/a") }, s("a") };
    const Identity user { { s("/home/user") }, s("user") };
    // With "/" as the home, "/etc/passwd" stays as it is: a root home must not turn every path
    // into "~".
    const Identity rootHome { { s("/") }, s("xy") };
    const struct {
        const Identity& who;
        const char* text;
        const char* scrubbed;
    } cases[] = {
        { alice, "/home/alice", "~" },
        { alice, "cannot open \"/home/alice/Docs/a b.txt\": denied",
            "cannot open \"~/Docs/a b.txt\": denied" },
        { alice, "/home/alice/a:/home/alice/b", "~/a:~/b" },
        { alice, "/data/people/alice/x", "~/x" },
        // Another folder that only begins like the home, or holds a path like it: the name in it still goes.
        { alice, "/home/alice2/x", "/home/user2/x" },
        { alice, "/home/alice-old/x", "/home/user-old/x" },
        { alice, "/home/alice.backup", "/home/user.backup" },
        { alice, "/home/alicex", "/home/alicex" },
        { alice, "/mnt/home/alice/x", "/mnt/home/user/x" },
        { alice, "file:///home/alice/x", "file:///home/user/x" },
        // The name where it stands as one, and nowhere inside another word.
        { alice, "user alice (uid 1000)", "user user (uid 1000)" },
        { alice, "alice's alice.txt", "user's user.txt" },
        { alice, "malice aliceb alicex Alice", "malice aliceb alicex Alice" },
        // Digits and the marks people join names with end a name like any other character but a letter.
        { alice, "alice-old alice.backup alice_2 alice2 2alice alice-b",
            "user-old user.backup user_2 user2 2user user-b" },
        { alice, "/srv/alice_2/x and /tmp/alice.d", "/srv/user_2/x and /tmp/user.d" },
        { alice, "~/x", "~/x" },
        { a, "writing a file to /home/a/x", "writing a file to ~/x" },
        { a, "/tmp/a/x and /tmp/a", "/tmp/user/x and /tmp/user" },
        { a, "a&b=c /tmp/ab/a.txt", "a&b=c /tmp/ab/a.txt" },
        { user, "/home/user/x by user", "~/x by user" },
        { rootHome, "/etc/passwd", "/etc/passwd" },
        { Identity {}, "/home/alice/x", "/home/alice/x" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(online::ErrorReport::scrubbed(s(c.text), c.who).toStdString(), std::string(c.scrubbed))
            << c.text;
}

TEST(ProgramFaults, TheReportHidesThisUsersHome)
{
    const QString home = QDir::homePath();
    // With the home at the root, every absolute path would begin with it, so the expected text
    // cannot be stated.
    if (home == s("/")) GTEST_SKIP() << "the home is the root folder";
    // No identity is passed here, so the report scrubs this process's own home, as QDir::homePath
    // gives it.
    const QString report = online::ErrorReport::reportText({ s("E"), home + s("/notes.txt is gone"), 0, {} });
    EXPECT_EQ(report, s("E\n~/notes.txt is gone\n0"));
}

TEST(ProgramFaults, VersionTextsNameTheProgramAndTheSystem)
{
    EXPECT_EQ(online::ErrorReport::getAppVersion(), core::appName() + s(" 3.1 (64-Bit)"));
    // Told against the system's own records: the kernel's release and the distribution's name.
    utsname kernel {};
    ASSERT_EQ(::uname(&kernel), 0);
    // The system text must end in ", linux " plus the kernel release that uname gives.
    const QString kernelPart = s(", linux ") + QString::fromLocal8Bit(kernel.release);
    const QString os = online::ErrorReport::getOsVersion();
    const QString distribution = prettyDistributionName();
    // Without a distribution name, only the kernel part at the end can be checked.
    if (distribution.isEmpty())
        EXPECT_TRUE(os.endsWith(kernelPart)) << os.toStdString();
    else
        EXPECT_EQ(os.toStdString(), (distribution + kernelPart).toStdString());
}

TEST_F(ErrorReportTest, AnExceptionInAnEventHandlerShowsTheReportSendsItAndTheProgramRunsOn)
{
    // A "success" answer brings no dialog after the report, so exactly one message is expected
    // below.
    service.answer("/feedback/", FakeReply { .status = 200, .body = "success" });
    Thrower target;
    // The event is posted, so the throw happens inside the event loop; waiting for the request
    // spins that loop.
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    ASSERT_TRUE(service.waitForRequests(1));

    ASSERT_EQ(dialogs.fake->messages.size(), 1);
    const auto& m = dialogs.fake->messages.at(0);
    EXPECT_EQ(m.icon, desktop::MessageIcon::Stop);
    EXPECT_EQ(m.message, core::multilingual::languageText("AppInternalErrorDefaultMessage"));
    EXPECT_EQ(m.explanation, core::multilingual::languageText("AppInternalErrorExplanation"));
    EXPECT_EQ(m.actionButton, core::multilingual::languageText("ButtonSend"));
    EXPECT_EQ(m.cancelButton, core::multilingual::languageText("ButtonIgnore"));
    EXPECT_EQ(m.alternateButton, core::multilingual::languageText("ButtonCopyBugReport"));
    EXPECT_EQ(m.parent, nullptr); // application-modal, over no window
    // The beep comes before any other desktop call.
    ASSERT_FALSE(desktop.calls.isEmpty());
    EXPECT_EQ(desktop.calls.at(0).kind, s("beep"));

    const auto& request = service.requests.at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/feedback/");
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    // A system_error's text is its given text, ": " and the error code's message. The number is
    // ENOSPC, the code's value.
    const QString report = s("std::system_error\nwriting \"a&b=c\": ")
        + QString::fromStdString(std::make_error_code(std::errc::no_space_on_device).message()) + s("\n")
        + QString::number(ENOSPC);
    // The form fields come in this order: stack, version, system, and error, which holds the type
    // alone.
    const QList<QPair<QString, QString>> expected { { s("stack"), report },
        { s("version"), online::ErrorReport::getAppVersion() },
        { s("system"), online::ErrorReport::getOsVersion() }, { s("error"), s("std::system_error") } };
    EXPECT_EQ(decodeForm(request.body), expected);

    // The program runs on: the next event is handled, and a second fault brings a report of its own.
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    // A second request shows that the first throw did not stop the event loop.
    ASSERT_TRUE(service.waitForRequests(2));
    EXPECT_EQ(target.handled, 2);
    EXPECT_EQ(dialogs.fake->messages.size(), 2);
    // "success" is not answered with anything.
    QTest::qWait(50);
    EXPECT_EQ(dialogs.fake->messages.size(), 2);
}

TEST_F(ErrorReportTest, TheDialogShowsExactlyWhatIsSentWithoutHomeOrName)
{
    service.answer("/feedback/", FakeReply { .status = 200, .body = "success" });
    // The report is built directly with an identity for the home /home/jürgen. The recorder's
    // answer sends it, as the request awaited next shows.
    const online::ErrorReport report(
        { s("std::runtime_error"), s("cannot open /home/jürgen/Briefe/an jürgen.txt"), 2,
            { s("at /home/jürgen/src/x.cpp") } },
        QString(), online::ErrorReport::Identity { { s("/home/jürgen") }, s("jürgen") });
    ASSERT_TRUE(service.waitForRequests(1));

    const auto form = decodeForm(service.requests.at(0).body);
    ASSERT_EQ(form.size(), 4);
    const QString stack = form.at(0).second;
    // Paths under the home become "~", and the name elsewhere becomes "user": "an jürgen.txt"
    // becomes "an user.txt".
    EXPECT_EQ(stack, s("std::runtime_error\ncannot open ~/Briefe/an user.txt\n2\nat ~/src/x.cpp"));
    EXPECT_EQ(form.at(3).second, s("std::runtime_error"));
    ASSERT_EQ(dialogs.fake->messages.size(), 1);
    // The dialog's details are the stack, a blank line, the version, a line break and the system,
    // built from the posted form values themselves.
    EXPECT_EQ(dialogs.fake->messages.at(0).details,
        stack + s("\n\n") + form.at(1).second + s("\n") + form.at(2).second);
    // The name's percent-encoded UTF-8 is nowhere in the posted body.
    EXPECT_FALSE(service.requests.at(0).body.contains("j%C3%BCrgen"));
}

TEST_F(ErrorReportTest, FormValuesComeBackExactlyFromAFormDecoder)
{
    service.answer("/feedback/", FakeReply { .status = 200, .body = "success" });
    // The message holds everything a form encoder must escape or keep: & and =, +, a literal %20,
    // CR LF, umlauts, €, an emoji, ? and #.
    const QString message = s("a&b=c d+e%20f\r\nzweite Zeile äöü € 😀 ?#");
    app::kavelinApp().programError(
        { s("Kavelin::Fault<&=>"), message, -1, { s("line one"), s("line & two") } });
    ASSERT_TRUE(service.waitForRequests(1));
    const auto form = decodeForm(service.requests.at(0).body);
    ASSERT_EQ(form.size(), 4);
    // A negative number is written with its sign: "-1".
    EXPECT_EQ(form.at(0).second, s("Kavelin::Fault<&=>\n") + message + s("\n-1\nline one\nline & two"));
    EXPECT_EQ(form.at(3).second, s("Kavelin::Fault<&=>"));
}

TEST_F(ErrorReportTest, AWorkerThatFaultsWaitsForTheReportOnTheMainThread)
{
    // The fault is thrown on the worker's thread, but the report dialog is shown on the main
    // thread.
    class Faulty : public core::WorkerThread {
    protected:
        void runThread() override { throw std::out_of_range("index 7"); }
    };
    // Cancel is the answer for the Ignore button, so no report should be sent.
    dialogs.fake->messageAnswers = { desktop::MessageAnswer::Cancel };
    auto worker = std::make_shared<Faulty>();
    worker->run();
    // Waits until the report has been shown and no worker is still running.
    ASSERT_TRUE(spinUntil(
        [&] { return !dialogs.fake->messages.isEmpty() && core::WorkerThread::runningCount() == 0; }));
    EXPECT_EQ(dialogs.fake->messages.size(), 1);
    // Gives a send that was not wanted time to arrive before checking that none came.
    QTest::qWait(50);
    EXPECT_TRUE(service.requests.isEmpty());
}

TEST_F(ErrorReportTest, TheServiceAnswerIsToldOnlyWhenItIsNotSuccess)
{
    // The server error text takes the answer's status code as its value, such as "200" or "500".
    const QString serverError200 = core::multilingual::getString(s("AppInternalErrorServerError"), s("200"));
    const QString serverError500 = core::multilingual::getString(s("AppInternalErrorServerError"), s("500"));
    const struct {
        const char* name;
        FakeReply reply;
        bool closed;
        QStringList shown;
    } cases[] = {
        { "success", { .status = 200, .body = "success" }, false, {} },
        { "success with another status", { .status = 500, .body = "success" }, false, {} },
        { "another text", { .status = 200, .body = "failed" }, false, { serverError200 } },
        { "success with a line end", { .status = 200, .body = "success\n" }, false, { serverError200 } },
        { "server error", { .status = 500, .body = "" }, false, { serverError500 } },
    };
    // Each case gets its own fake service and points the origin at it, so a late answer from one
    // case cannot reach the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.fake->messages.clear();
        testsupport::FakeService own;
        useServiceOrigin(own.origin());
        own.answer("/feedback/", c.reply);
        app::kavelinApp().programError({ s("E"), s("m"), 0, {} });
        ASSERT_TRUE(own.waitForRequests(1));
        // The report dialog first, then what the answer brought.
        if (!c.shown.isEmpty()) {
            ASSERT_TRUE(spinUntil([&] { return dialogs.fake->messages.size() == 1 + c.shown.size(); }));
        }
        QTest::qWait(100);
        // mid(1) drops the report dialog itself. Only a body of exactly "success" is quiet,
        // whatever the status; "success\n" is reported as an answer from the server with its
        // status.
        EXPECT_EQ(shownTexts().mid(1), c.shown);
    }
}

TEST_F(ErrorReportTest, AFailedSendIsAConnectionErrorAndOnePressOfSendIsOneReport)
{
    // The service takes the whole form and then resets the connection.
    FakeReply reset;
    // The reset flag makes the service take the whole form and then drop the connection.
    reset.reset = true;
    for (const bool closed : { true, false }) {
        SCOPED_TRACE(closed ? "closed" : "reset after the form");
        dialogs.fake->messages.clear();
        testsupport::FakeService own;
        useServiceOrigin(own.origin());
        own.answer("/feedback/", reset);
        // A closed service accepts no connection, so no request is recorded at all.
        if (closed) own.close();
        app::kavelinApp().programError({ s("E"), s("m"), 0, {} });
        // The failure is told once nothing more will be tried.
        ASSERT_TRUE(spinUntil([&] { return dialogs.fake->messages.size() == 2; }));
        // The text up to the "@@" placeholder is the fixed start of the connection error text; the
        // rest depends on the error met.
        const QString start = core::multilingual::getString(s("AppInternalErrorConnectionError"), s("@@"))
                                  .section(s("@@"), 0, 0);
        EXPECT_TRUE(shownTexts().at(1).startsWith(start)) << shownTexts().at(1).toStdString();
        // After a reset, exactly one request came: one press of Send posts the report once.
        EXPECT_EQ(own.requests.size(), closed ? 0 : 1);
    }
}

TEST_F(ErrorReportTest, CopyPutsTheReportOnTheClipboardAndIgnoreDoesNothing)
{
    QGuiApplication::clipboard()->setText(s("before"));
    // The answers go to the reports in order: Ignore for the first, Copy Bug Report for the
    // second.
    dialogs.fake->messageAnswers = { desktop::MessageAnswer::Cancel, desktop::MessageAnswer::Alternate };
    app::kavelinApp().programError({ s("std::runtime_error"), s("lost"), 3, {} });
    // Ignore leaves the clipboard as it was.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), s("before"));
    app::kavelinApp().programError({ s("std::runtime_error"), s("lost"), 3, {} }, s("Could not finish."));
    // The copied text is the report, a blank line, the version, a line break and the system.
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
        s("std::runtime_error\nlost\n3\n\n") + online::ErrorReport::getAppVersion() + s("\n")
            + online::ErrorReport::getOsVersion());
    // A message given by the caller takes the place of the default one.
    EXPECT_EQ(dialogs.fake->messages.at(1).message, s("Could not finish."));
    QTest::qWait(50);
    EXPECT_TRUE(service.requests.isEmpty());
}

TEST_F(ErrorReportTest, CopyPutsOnTheClipboardExactlyWhatSendPosts)
{
    // The same fault twice, sent once and copied once: the clipboard holds the form's values as the dialog
    // shows them, the version and the system included, scrubbed the same way.
    service.answer("/feedback/", FakeReply { .status = 200, .body = "success" });
    // "/home/alice-old" is not the home, so only the name in it goes ("/home/user-old"). The stack
    // path lies under the home and becomes "~".
    const core::ProgramFault fault { s("std::runtime_error"), s("cannot open /home/alice-old/a.txt"), 2,
        { s("at /home/alice/src/x.cpp") } };
    const online::ErrorReport::Identity alice { { s("/home/alice") }, s("alice") };
    // The first report is sent and the second is copied, both of the same fault.
    dialogs.fake->messageAnswers = { desktop::MessageAnswer::Action, desktop::MessageAnswer::Alternate };
    QGuiApplication::clipboard()->setText(s("before"));
    const online::ErrorReport sent(fault, QString(), alice);
    ASSERT_TRUE(service.waitForRequests(1));
    const online::ErrorReport copied(fault, QString(), alice);

    const auto form = decodeForm(service.requests.at(0).body);
    ASSERT_EQ(form.size(), 4);
    EXPECT_EQ(
        form.at(0).second, s("std::runtime_error\ncannot open /home/user-old/a.txt\n2\nat ~/src/x.cpp"));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
        (form.at(0).second + s("\n\n") + form.at(1).second + s("\n") + form.at(2).second).toStdString());
    // The second dialog's details are the same text that was copied.
    EXPECT_EQ(dialogs.fake->messages.at(1).details, QGuiApplication::clipboard()->text());
}
