#include "FakeService.h"
#include "TestEnv.h"
#include "desktop/Http.h"
#include "platform/Files.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
using namespace desktop;
using testsupport::FakeReply;
using testsupport::FakeService;
using testsupport::spinUntil;

using Kind = desktop::HttpFailure::Kind;

namespace {

// Gives a second, unwanted signal the chance to arrive after the first.
void settle(int ms = 300)
{
    spinUntil([] { return false; }, ms);
}

desktop::HttpFailure failureIn(const QSignalSpy& failed)
{
    return failed.at(0).at(0).value<desktop::HttpFailure>();
}

// Everything one request emitted.
struct RequestSignals {
    explicit RequestSignals(desktop::HttpRequest* request)
        : replies(request, &desktop::HttpRequest::replyReceived)
        , failures(request, &desktop::HttpRequest::failed)
    {
    }
    qsizetype count() const { return replies.size() + failures.size(); }
    void waitForEnd(int quietMs = 300)
    {
        spinUntil([&] { return count() > 0; });
        settle(quietMs);
    }
    QSignalSpy replies;
    QSignalSpy failures;
};

// Everything one download emitted, and what reached its sink.
struct DownloadSignals {
    explicit DownloadSignals(desktop::HttpDownload* download)
        : progress(download, &desktop::HttpDownload::receiveProgress)
        , bodies(download, &desktop::HttpDownload::bodyReceived)
        , failures(download, &desktop::HttpDownload::failed)
    {
    }
    qsizetype count() const { return bodies.size() + failures.size(); }
    void waitForEnd()
    {
        spinUntil([&] { return count() > 0; });
        settle();
    }
    // Takes everything, or refuses with refuseWith once it holds refuseAfter bytes.
    desktop::BodySink sink()
    {
        return [this](const char* data, qint64 size) {
            ++calls;
            if (refuseWith != 0 && received.size() >= refuseAfter) {
                ++refusals;
                errno = refuseWith;
                return false;
            }
            received.append(data, size);
            return true;
        };
    }
    QSignalSpy progress;
    QSignalSpy bodies;
    QSignalSpy failures;
    QByteArray received;
    int calls = 0;
    int refusals = 0;
    int refuseWith = 0;
    qint64 refuseAfter = 0;
};

// A port where nothing listens any more.
QString deadOrigin()
{
    FakeService gone;
    const QString origin = gone.origin();
    gone.close();
    return origin;
}

FakeReply plain(int status, const QByteArray& body)
{
    FakeReply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

FakeReply redirectTo(const QByteArray& location)
{
    FakeReply reply = plain(302, {});
    reply.headers = { { "Location", location } };
    return reply;
}

FakeReply noAnswer()
{
    FakeReply reply;
    reply.never = true;
    return reply;
}

// Announces 1000 bytes and closes the connection after 400.
FakeReply cutShort(int status = 200)
{
    FakeReply reply = plain(status, QByteArray(1000, 'x'));
    reply.dropAfter = 400;
    return reply;
}

FakeReply chunked(const QByteArray& body, int chunkSize, int pauseMs = 0)
{
    FakeReply reply = plain(200, body);
    reply.chunked = true;
    reply.chunkSize = chunkSize;
    reply.chunkDelayMs = pauseMs;
    return reply;
}

// start, and then repeated over and over (with a pause before each when pauseMs is given).
FakeReply withoutEnd(const QByteArray& start, const QByteArray& repeated, int pauseMs = 0)
{
    FakeReply reply;
    reply.raw = start;
    reply.rawRepeated = repeated;
    reply.chunkDelayMs = pauseMs;
    return reply;
}

// A reply of exactly total bytes as it goes over the connection: status line, length and a body of x.
FakeReply replyOfSize(qint64 total)
{
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: ";
    qint64 body = total - head.size() - 4;
    while (head.size() + QByteArray::number(body).size() + 4 + body > total)
        --body;
    FakeReply reply;
    reply.raw = head + QByteArray::number(body) + "\r\n\r\n" + QByteArray(body, 'x');
    return reply;
}

// The most that can be on its way between the fake and its client at any moment: the fake's own buffer
// and the largest send and receive buffers the system gives a connection.
qint64 inFlightBound()
{
    qint64 bound = 256 * 1024;
    for (const char* name : { "/proc/sys/net/ipv4/tcp_rmem", "/proc/sys/net/ipv4/tcp_wmem" }) {
        QFile file(QString::fromLatin1(name));
        if (file.open(QIODevice::ReadOnly))
            bound += file.readAll().simplified().split(' ').value(2).toLongLong();
    }
    return bound;
}

TEST(HttpRequest, EveryStatusWithItsBodyIsAReply)
{
    struct Case {
        const char* method;
        const char* target;
        QByteArray body; // null: none set
        const char* contentType;
        int status;
        QByteArray reply;
    };
    const Case cases[] = {
        { "GET", "/latest?channel=stable&os=linux", {}, "", 200, "{\"version\":\"3.2\"}" },
        { "GET", "/gone", {}, "", 404, "no such page" },
        { "POST", "/report", "name=J%C3%BCrg+K&n=1", "application/x-www-form-urlencoded", 500, "broken" },
        { "PATCH", "/item/7", "{\"n\":7}", "application/json", 201, "" },
    };
    FakeService fake;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const QUrl url(fake.origin() + QLatin1String(c.target));
        fake.answer(url.path().toUtf8(), plain(c.status, c.reply));
        desktop::HttpRequest request;
        if (!c.body.isNull()) request.setRequestContent(c.body, QString::fromLatin1(c.contentType));
        RequestSignals s(&request);
        request.send(QString::fromLatin1(c.method), url, 10);
        s.waitForEnd();

        ASSERT_EQ(s.replies.size(), 1);
        EXPECT_EQ(s.failures.size(), 0);
        EXPECT_EQ(s.replies.at(0).at(0).toUrl(), url);
        EXPECT_EQ(s.replies.at(0).at(1).toInt(), c.status);
        EXPECT_EQ(s.replies.at(0).at(2).toByteArray(), c.reply);

        ASSERT_FALSE(fake.requests.isEmpty());
        const testsupport::FakeRequest& got = fake.requests.last();
        EXPECT_EQ(got.method, QByteArray(c.method));
        EXPECT_EQ(got.target, QByteArray(c.target));
        EXPECT_EQ(got.body, c.body);
        EXPECT_EQ(got.header("Content-Type"), QByteArray(c.contentType));
        if (c.body.isNull()) {
            EXPECT_TRUE(got.header("Content-Length").isEmpty()) << "an empty body was sent";
        }
    }
    const auto fields = testsupport::decodeForm(fake.requests.at(2).body);
    ASSERT_EQ(fields.size(), 2);
    EXPECT_EQ(fields.at(0), qMakePair(QStringLiteral("name"), QStringLiteral("J\u00fcrg K")));
    EXPECT_EQ(fields.at(1), qMakePair(QStringLiteral("n"), QStringLiteral("1")));
}

TEST(HttpRequest, RequestsAtOnceEachGetTheirOwnReply)
{
    FakeService fake;
    // The first is answered last, so replies handed to the wrong request would show.
    FakeReply late = plain(200, "first");
    late.delayMs = 300;
    fake.answer("/first", late);
    fake.answer("/second", plain(200, "second"));
    fake.answer("/forgotten", noAnswer());

    QObject owner;
    QMap<QString, QByteArray> replies;
    for (const char* path : { "/first", "/second" }) {
        auto* request = new desktop::HttpRequest(&owner);
        // The receiver is done with a request once it has its reply, and may drop it right there.
        QObject::connect(request, &desktop::HttpRequest::replyReceived,
            [&replies, request](const QUrl& url, int, const QByteArray& content) {
                replies.insert(url.path(), content);
                delete request;
            });
        request->send(QStringLiteral("GET"), QUrl(fake.origin() + QLatin1String(path)), 10);
    }
    // One more is deleted while the server still owes it an answer: it must go without a word.
    auto* forgotten = new desktop::HttpRequest(&owner);
    int fromForgotten = 0;
    QObject::connect(forgotten, &desktop::HttpRequest::replyReceived, [&] { ++fromForgotten; });
    QObject::connect(forgotten, &desktop::HttpRequest::failed, [&] { ++fromForgotten; });
    forgotten->send(QStringLiteral("GET"), QUrl(fake.origin() + QStringLiteral("/forgotten")), 10);
    ASSERT_TRUE(fake.waitForRequests(2));
    delete forgotten;

    ASSERT_TRUE(spinUntil([&] { return replies.size() == 2; }));
    settle();
    EXPECT_EQ(replies.value(QStringLiteral("/first")), QByteArray("first"));
    EXPECT_EQ(replies.value(QStringLiteral("/second")), QByteArray("second"));
    EXPECT_EQ(fromForgotten, 0);
}

TEST(HttpRequest, EveryWayOfGettingNoReplyIsOneFailure)
{
    const desktop::UrlCheck refuseAll = [](const QUrl&) { return false; };
    const desktop::UrlCheck refuseElsewhere
        = [](const QUrl& url) { return url.path() != QLatin1String("/elsewhere"); };
    struct Case {
        const char* what;
        FakeReply reply; // the answer at /x
        QString address; // "%1" stands for the fake's origin
        desktop::UrlCheck check;
        Kind expected;
        bool serverGone = false;
        int quietMs = 300; // how long a late second signal could take
    };
    const QString atX = QStringLiteral("%1/x");
    const Case cases[] = {
        { "cut short", cutShort(), atX, {}, Kind::Network },
        { "404 cut short", cutShort(404), atX, {}, Kind::Network },
        { "no answer", noAnswer(), atX, {}, Kind::TimedOut },
        { "a header that trickles in without end", withoutEnd("HTTP/1.1 200 OK\r\n", "X-A: b\r\n", 100), atX,
            {}, Kind::TimedOut },
        // Every pause is short, but all of them together take longer than the limit. The whole body would
        // be there after two seconds, which is when a reply that was not stopped would follow.
        { "trickle", chunked(QByteArray(80, 'x'), 4, 100), atX, {}, Kind::TimedOut, false, 1500 },
        { "not http", {}, QStringLiteral("ftp://127.0.0.1/x"), {}, Kind::AddressRefused },
        { "refused by the check", {}, atX, refuseAll, Kind::AddressRefused },
        { "redirect refused by the check", redirectTo("/elsewhere"), atX, refuseElsewhere,
            Kind::AddressRefused },
        { "redirect to another scheme", redirectTo("ftp://127.0.0.1/x"), atX, {}, Kind::AddressRefused },
        { "no server", {}, atX, {}, Kind::Network, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeService fake;
        fake.answer("/x", c.reply);
        const QString origin = c.serverGone ? deadOrigin() : fake.origin();
        const QUrl url(c.address.contains(QLatin1String("%1")) ? c.address.arg(origin) : c.address);

        desktop::HttpRequest request;
        request.setUrlCheck(c.check);
        RequestSignals s(&request);
        request.send(QStringLiteral("GET"), url, 1);
        EXPECT_EQ(s.count(), 0) << "emitted from within send";
        s.waitForEnd(c.quietMs);

        EXPECT_EQ(s.replies.size(), 0);
        ASSERT_EQ(s.failures.size(), 1);
        const desktop::HttpFailure failure = failureIn(s.failures);
        EXPECT_EQ(failure.kind, c.expected);
        if (c.expected == Kind::Network) {
            EXPECT_FALSE(failure.detail.isEmpty());
        }
        for (const testsupport::FakeRequest& r : fake.requests)
            EXPECT_EQ(r.path, QByteArray("/x")) << "went on to a refused address";
        if (c.check && !c.check(url)) {
            EXPECT_TRUE(fake.requests.isEmpty());
        }
        // However it failed, the request holds no connection any more.
        EXPECT_TRUE(spinUntil([&] { return fake.openConnections() == 0; }, 10000))
            << "a connection stayed open";
    }
}

TEST(HttpRequest, RedirectThatPassesTheCheckIsFollowed)
{
    FakeService fake;
    fake.answer("/start", redirectTo("/landing?from=start"));
    fake.answer("/landing", plain(200, "landed"));
    QList<QUrl> checked;
    desktop::HttpRequest request;
    request.setUrlCheck([&](const QUrl& url) {
        checked << url;
        return true;
    });
    RequestSignals s(&request);
    const QUrl url(fake.origin() + QStringLiteral("/start"));
    request.send(QStringLiteral("GET"), url, 10);
    s.waitForEnd();

    ASSERT_EQ(s.replies.size(), 1);
    EXPECT_EQ(s.failures.size(), 0);
    EXPECT_EQ(s.replies.at(0).at(1).toInt(), 200);
    EXPECT_EQ(s.replies.at(0).at(2).toByteArray(), QByteArray("landed"));
    EXPECT_EQ(checked, (QList<QUrl> { url, QUrl(fake.origin() + QStringLiteral("/landing?from=start")) }));
    ASSERT_EQ(fake.requests.size(), 2);
    EXPECT_EQ(fake.requests.at(1).target, QByteArray("/landing?from=start"));
}

TEST(HttpRequest, AReplyPastItsLimitFailsAtOnceAndIsNotReadOn)
{
    constexpr qint64 limit = 64 * 1024;
    const QByteArray atLimit(limit, 'x');
    const QByteArray pastLimit(limit + 1, 'x');
    // The header counts too: a reply is at the limit when header and body together are.
    const FakeReply wholeAtLimit = replyOfSize(limit);
    ASSERT_EQ(wholeAtLimit.raw.size(), limit);
    const QByteArray bodyOfWholeAtLimit = wholeAtLimit.raw.mid(wholeAtLimit.raw.indexOf("\r\n\r\n") + 4);
    FakeReply endless = chunked(QByteArray(16 * 1024, '\n'), 16 * 1024);
    endless.endless = true;
    // Packed, a megabyte of blanks is about a kilobyte; unpacked it would be far past the limit.
    const QByteArray unpacked(1024 * 1024, ' ');
    FakeReply packed = plain(200, qCompress(unpacked, 9).mid(4)); // a zlib stream without qCompress's size
    packed.headers = { { "Content-Encoding", "deflate" } };
    struct Case {
        const char* what;
        FakeReply reply;
        QByteArray expected; // null: fails as too large
    };
    const Case cases[] = {
        { "at the limit", wholeAtLimit, bodyOfWholeAtLimit },
        { "within the limit, in chunks", chunked(QByteArray(limit - 2048, 'x'), 1000),
            QByteArray(limit - 2048, 'x') },
        { "one byte past the limit", replyOfSize(limit + 1), {} },
        { "a body at the limit with its header", plain(200, atLimit), {} },
        { "announced past the limit", plain(200, pastLimit), {} },
        { "an error page past the limit", plain(500, pastLimit), {} },
        { "in chunks past the limit", chunked(pastLimit, 1000), {} },
        { "without end", endless, {} },
        // Asked for the body as it is, so nothing is unpacked behind the limit's back.
        { "packed", packed, packed.body },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeService fake;
        fake.answer("/x", c.reply);
        desktop::HttpRequest request;
        request.setReplyLimit(limit);
        RequestSignals s(&request);
        // A time limit far away: a reply read on to its end (or to the limit) would show as another kind.
        request.send(QStringLiteral("GET"), QUrl(fake.origin() + QStringLiteral("/x")), 60);
        s.waitForEnd();

        ASSERT_EQ(fake.requests.size(), 1);
        EXPECT_EQ(fake.requests.at(0).header("Accept-Encoding"), QByteArray("identity"));
        if (!c.expected.isNull()) {
            ASSERT_EQ(s.replies.size(), 1);
            EXPECT_EQ(s.replies.at(0).at(2).toByteArray(), c.expected);
            continue;
        }
        EXPECT_EQ(s.replies.size(), 0);
        ASSERT_EQ(s.failures.size(), 1);
        EXPECT_EQ(failureIn(s.failures).kind, Kind::TooLarge);
        // The request let go of its connection: nothing more of an endless reply comes in.
        EXPECT_TRUE(spinUntil([&] { return fake.openConnections() == 0; }));
    }
}

TEST(HttpRequest, ARequestIsNotRepeatedWhenTheConnectionIsReset)
{
    // The service reads the whole request and then resets the connection, as one that crashed after
    // taking the request would. It may have acted on it already: the request must not go out again.
    FakeReply reset;
    reset.reset = true;
    FakeReply redirect307 = redirectTo("/landing");
    redirect307.status = 307;
    const struct {
        const char* what;
        FakeReply reply;
        bool once;
        bool replied;
    } cases[] = {
        { "not marked to be sent once", reset, false, false },
        { "sent once", reset, true, false },
        { "sent once and answered", plain(200, "success"), true, true },
        // Going on to the new address would send it a second time.
        { "sent once, redirected with the body", redirect307, true, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeService fake;
        fake.answer("/report", c.reply);
        fake.answer("/landing", plain(200, "success"));
        desktop::HttpRequest request;
        request.setSendOnce(c.once);
        request.setRequestContent("a=1&b=2", QStringLiteral("application/x-www-form-urlencoded"));
        RequestSignals s(&request);
        request.send(QStringLiteral("POST"), QUrl(fake.origin() + QStringLiteral("/report")), 10);
        s.waitForEnd();

        if (c.replied) {
            ASSERT_EQ(s.replies.size(), 1);
            EXPECT_EQ(s.replies.at(0).at(2).toByteArray(), QByteArray("success"));
        } else {
            EXPECT_EQ(s.replies.size(), 0);
            ASSERT_EQ(s.failures.size(), 1);
            EXPECT_EQ(failureIn(s.failures).kind, Kind::Network);
            EXPECT_FALSE(failureIn(s.failures).detail.isEmpty());
        }
        ASSERT_FALSE(fake.requests.isEmpty());
        for (const testsupport::FakeRequest& r : fake.requests) {
            EXPECT_EQ(r.target, QByteArray("/report"));
            EXPECT_EQ(r.method, QByteArray("POST"));
            EXPECT_EQ(r.body, QByteArray("a=1&b=2"));
            EXPECT_EQ(r.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        }
        EXPECT_EQ(fake.requests.size(), 1);
    }
}

TEST(HttpDownload, BodyArrivesWholeInTheSinkInOrder)
{
    const qint64 size = 3 * 1024 * 1024;
    const QByteArray body = testsupport::randomBytes(size, 7);
    struct Case {
        const char* what;
        bool chunked;
        qint64 total;
        QByteArray coding = {};
    };
    // A body said to be packed is still the file: it is taken as it comes, whatever its bytes.
    const Case cases[] = { { "announced length", false, size }, { "chunked", true, -1 },
        { "said to be packed", false, size, "gzip" }, { "said to be packed, chunked", true, -1, "gzip" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeService fake;
        FakeReply reply = c.chunked ? chunked(body, 65536) : plain(200, body);
        if (!c.coding.isEmpty()) reply.headers = { { "Content-Encoding", c.coding } };
        fake.answer("/file.zip", reply);
        const QUrl url(fake.origin() + QStringLiteral("/file.zip"));
        desktop::HttpDownload download;
        DownloadSignals s(&download);
        download.send(url, s.sink(), 10);
        EXPECT_TRUE(download.isRunning());
        s.waitForEnd();
        EXPECT_FALSE(download.isRunning());

        ASSERT_EQ(s.bodies.size(), 1);
        EXPECT_EQ(s.failures.size(), 0);
        EXPECT_EQ(s.bodies.at(0).at(0).toUrl(), url);
        EXPECT_EQ(s.bodies.at(0).at(1).toInt(), 200);
        EXPECT_EQ(testsupport::sha256(s.received), testsupport::sha256(body));

        ASSERT_FALSE(s.progress.isEmpty());
        qint64 before = 0;
        for (const QList<QVariant>& step : std::as_const(s.progress)) {
            EXPECT_GE(step.at(0).toLongLong(), before);
            EXPECT_EQ(step.at(1).toLongLong(), c.total);
            before = step.at(0).toLongLong();
        }
        EXPECT_EQ(s.progress.last().at(0).toLongLong(), size);
        ASSERT_EQ(fake.requests.size(), 1);
        EXPECT_EQ(fake.requests.at(0).header("Accept-Encoding"), QByteArray("identity"));
    }
}

TEST(HttpDownload, EveryOtherEndIsToldAndOnlyA200ReachesTheSink)
{
    enum Setup { Plain, ServerGone, Refused, SinkFull };
    struct Case {
        const char* what;
        FakeReply reply;
        int status; // bodyReceived with this status, or 0 for a failure
        Kind expected;
        Setup setup = Plain;
    };
    const Case cases[] = {
        { "server error", plain(500, "broken"), 500, {} },
        { "not found", plain(404, "no such file"), 404, {} },
        { "cut short", cutShort(), 0, Kind::Network },
        { "no answer", noAnswer(), 0, Kind::TimedOut },
        // The header counts as nothing received until it is whole.
        { "a header that trickles in", withoutEnd("HTTP/1.1 200 OK\r\n", "X-A: b\r\n", 100), 0,
            Kind::TimedOut },
        { "refused by the check", {}, 0, Kind::AddressRefused, Refused },
        { "no server", {}, 0, Kind::Network, ServerGone },
        { "the sink takes no more", chunked(QByteArray(1024 * 1024, 'x'), 1024), 0, Kind::LocalFile,
            SinkFull },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeService fake;
        fake.answer("/file.zip", c.reply);
        const QString origin = c.setup == ServerGone ? deadOrigin() : fake.origin();

        desktop::HttpDownload download;
        if (c.setup == Refused) download.setUrlCheck([](const QUrl&) { return false; });
        DownloadSignals s(&download);
        if (c.setup == SinkFull) {
            // The body is larger than the chunks the sink is handed: a later chunk is refused.
            s.refuseWith = ENOSPC;
            s.refuseAfter = 1;
        }
        download.send(QUrl(origin + QStringLiteral("/file.zip")), s.sink(), 1);
        EXPECT_EQ(s.count(), 0) << "emitted from within send";
        s.waitForEnd();

        ASSERT_EQ(s.count(), 1);
        if (c.status != 0) {
            ASSERT_EQ(s.bodies.size(), 1);
            EXPECT_EQ(s.bodies.at(0).at(1).toInt(), c.status);
            EXPECT_EQ(s.calls, 0) << "the body of a " << c.status << " reached the sink";
        } else {
            ASSERT_EQ(s.failures.size(), 1);
            EXPECT_EQ(failureIn(s.failures).kind, c.expected);
            if (c.expected == Kind::Network) {
                EXPECT_FALSE(failureIn(s.failures).detail.isEmpty());
            }
        }
        if (c.setup == SinkFull) {
            // The system's words for the sink's errno, and not one chunk offered after the refusal.
            EXPECT_EQ(failureIn(s.failures).detail, QString::fromLocal8Bit(std::strerror(ENOSPC)));
            EXPECT_EQ(s.refusals, 1);
        }
        EXPECT_FALSE(download.isRunning());
        // However it ended, the download holds no connection any more.
        EXPECT_TRUE(spinUntil([&] { return fake.openConnections() == 0; }, 10000))
            << "a connection stayed open";
    }
}

TEST(HttpDownload, CancelStopsSilently)
{
    FakeService fake;
    fake.answer("/slow.zip", chunked(QByteArray(64 * 1024, 'x'), 1024, 100));
    const QUrl url(fake.origin() + QStringLiteral("/slow.zip"));

    desktop::HttpDownload download;
    DownloadSignals s(&download);
    // A refusal still on its way to the event loop belongs to the download and goes with it.
    download.setUrlCheck([](const QUrl&) { return false; });
    download.send(url, s.sink(), 10);
    download.cancel();
    EXPECT_FALSE(download.isRunning());

    download.setUrlCheck({});
    download.send(url, s.sink(), 10);
    ASSERT_TRUE(spinUntil([&] { return !s.received.isEmpty(); }));
    download.cancel();
    EXPECT_FALSE(download.isRunning());
    const int callsAtCancel = s.calls;
    EXPECT_TRUE(spinUntil([&] { return fake.openConnections() == 0; }, 10000))
        << "the connection stayed open";

    // Deleting a running download is a cancel too.
    auto doomed = std::make_unique<desktop::HttpDownload>();
    int fromDoomed = 0;
    QObject::connect(doomed.get(), &desktop::HttpDownload::bodyReceived, [&] { ++fromDoomed; });
    QObject::connect(doomed.get(), &desktop::HttpDownload::failed, [&] { ++fromDoomed; });
    doomed->send(
        url, [&](const char*, qint64) { return true; }, 10);
    ASSERT_TRUE(spinUntil([&] { return fake.requests.size() == 2; }));
    doomed.reset();

    settle();
    EXPECT_EQ(s.count(), 0);
    EXPECT_EQ(s.calls, callsAtCancel);
    EXPECT_EQ(fromDoomed, 0);
}

// Every kind of request reads no more of a header than 64 KiB, however the server goes on, fails as soon
// as it has, and closes its connection right then: before any time limit would.
TEST(Http, AHeaderWithoutEndFailsAtItsLimitAndClosesTheConnection)
{
    const struct {
        const char* what;
        FakeReply reply;
    } cases[] = {
        { "one line without end", withoutEnd("HTTP/1.1 200 OK\r\nX-Big: ", "a") },
        { "short lines without end", withoutEnd("HTTP/1.1 200 OK\r\n", "X-A: b\r\n") },
        { "a status line without end", withoutEnd("HTTP/1.1 200 ", "a") },
        { "blank lines before the status line", withoutEnd({}, "\r\n") },
    };
    enum Client { LimitedRequest, Request, Download };
    for (const auto& c : cases)
        for (const Client client : { LimitedRequest, Request, Download }) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(client == Download ? "download" : client == Request ? "request" : "limited request");
            FakeService fake;
            fake.answer("/x", c.reply);
            const QUrl url(fake.origin() + QStringLiteral("/x"));
            desktop::HttpRequest request;
            desktop::HttpDownload download;
            RequestSignals fromRequest(&request);
            DownloadSignals fromDownload(&download);
            // Time limits far beyond the wait: only the header's own limit can end it in time.
            if (client == Download) {
                download.send(url, fromDownload.sink(), 600);
            } else {
                if (client == LimitedRequest) request.setReplyLimit(64 * 1024);
                request.send(QStringLiteral("GET"), url, 600);
            }
            ASSERT_TRUE(spinUntil([&] { return fromRequest.count() + fromDownload.count() > 0; }));

            const QSignalSpy& failures = client == Download ? fromDownload.failures : fromRequest.failures;
            ASSERT_EQ(failures.size(), 1);
            EXPECT_EQ(failureIn(failures).kind, Kind::TooLarge);
            ASSERT_TRUE(spinUntil([&] { return fake.openConnections() == 0; }))
                << "the connection stayed open";
            EXPECT_LT(fake.bytesSent(), 64 * 1024 + inFlightBound());
            EXPECT_EQ(fromDownload.calls, 0);
        }
}

// Over https the server's certificate must lead to an authority this machine trusts and name the host
// the address names; otherwise nothing is sent.
TEST(Http, SecureAddressesNeedATrustedCertificateForTheirHost)
{
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    const auto trust = [&](bool authority) {
        QSslConfiguration tls = before;
        if (authority) tls.addCaCertificates(FakeService::tlsAuthority());
        QSslConfiguration::setDefaultConfiguration(tls);
    };
    struct Restore {
        QSslConfiguration tls;
        ~Restore() { QSslConfiguration::setDefaultConfiguration(tls); }
    } restore { before };

    const struct {
        const char* what;
        bool trusted;
        const char* host;
        bool replied;
    } cases[] = {
        { "trusted", true, "127.0.0.1", true },
        { "by an authority nobody trusts", false, "127.0.0.1", false },
        { "for another host", true, "localhost", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        trust(c.trusted);
        FakeService fake(FakeService::tlsConfiguration());
        fake.answer("/x", plain(200, "over tls"));
        fake.answer("/file.zip", plain(200, "the file"));
        const QString origin = QStringLiteral("https://%1:%2").arg(QLatin1String(c.host)).arg(fake.port());

        desktop::HttpRequest request;
        RequestSignals s(&request);
        request.send(QStringLiteral("GET"), QUrl(origin + QStringLiteral("/x")), 10);
        desktop::HttpDownload download;
        DownloadSignals d(&download);
        download.send(QUrl(origin + QStringLiteral("/file.zip")), d.sink(), 10);
        s.waitForEnd();
        d.waitForEnd();

        if (c.replied) {
            ASSERT_EQ(s.replies.size(), 1);
            EXPECT_EQ(s.replies.at(0).at(2).toByteArray(), QByteArray("over tls"));
            ASSERT_EQ(d.bodies.size(), 1);
            EXPECT_EQ(d.received, QByteArray("the file"));
            EXPECT_EQ(fake.requests.size(), 2);
            continue;
        }
        ASSERT_EQ(s.failures.size(), 1);
        EXPECT_EQ(failureIn(s.failures).kind, Kind::Network);
        EXPECT_FALSE(failureIn(s.failures).detail.isEmpty());
        ASSERT_EQ(d.failures.size(), 1);
        EXPECT_EQ(failureIn(d.failures).kind, Kind::Network);
        EXPECT_TRUE(fake.requests.isEmpty()) << "a request went to a server that was not trusted";
    }
}

TEST(Http, LoopbackHosts)
{
    struct Case {
        const char* host;
        bool loopback;
    };
    const Case cases[] = {
        { "localhost", true },
        { "LocalHost", true },
        { "127.0.0.1", true },
        { "127.3.2.1", true },
        { "::1", true },
        { "[::1]", true },
        { "128.0.0.1", false },
        { "10.0.0.1", false },
        { "::2", false },
        { "localhost.example.org", false },
        { "mylocalhost", false },
        { "", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(desktop::isLoopbackHost(QString::fromLatin1(c.host)), c.loopback) << c.host;
}

// Downloads are put in place under their final names with this, so it must never replace anything.
TEST(Files, RenameNoReplaceNeverReplaces)
{
    enum Obstacle { Nothing, RegularFile, DanglingLink };
    for (Obstacle obstacle : { Nothing, RegularFile, DanglingLink }) {
        SCOPED_TRACE(int(obstacle));
        const QString dir = testsupport::freshFolder(QStringLiteral("rename"));
        const QString from = testsupport::writeFile(dir + QStringLiteral("/.download-1"), "new");
        const QString to = dir + QStringLiteral("/file.zip");
        const QByteArray linkTarget = QFile::encodeName(dir + QStringLiteral("/nowhere"));
        if (obstacle == RegularFile) testsupport::writeFile(to, "old");
        if (obstacle == DanglingLink) {
            ASSERT_EQ(::symlink(linkTarget.constData(), QFile::encodeName(to).constData()), 0);
        }

        const platform::Status rename = platform::renameNoReplace(from, to);
        const bool renamed = rename.ok();
        if (obstacle == Nothing) {
            EXPECT_TRUE(renamed);
            EXPECT_EQ(testsupport::entries(dir), QStringList { QStringLiteral("file.zip") });
            EXPECT_EQ(testsupport::readFile(to), QByteArray("new"));
            continue;
        }
        EXPECT_FALSE(renamed);
        EXPECT_EQ(rename.errnum(), EEXIST);
        EXPECT_EQ(testsupport::readFile(from), QByteArray("new"));
        if (obstacle == RegularFile) {
            EXPECT_EQ(testsupport::readFile(to), QByteArray("old"));
        }
        if (obstacle == DanglingLink) {
            EXPECT_EQ(QFile::symLinkTarget(to), QFile::decodeName(linkTarget));
            EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(linkTarget)));
        }
    }
}

} // namespace
