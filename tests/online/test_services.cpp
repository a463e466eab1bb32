// Where requests to the maker's services may go: https only, plain http only to this machine, and with a
// loopback origin set nowhere but this machine, redirects included; and how much of a reply they read.
#include "OnlineHarness.h"
#include "core/Multilingual.h"
#include "online/FeedbackConnection.h"
#include "online/NewsConnection.h"
#include "online/UpdateConnection.h"
#include <QPointer>
#include <algorithm>

namespace {
// Lets the case tables below hold plain UTF-8 literals and still compare against the QString
// values the services code returns.
QString s(const char* text)
{
    return QString::fromUtf8(text);
}
} // namespace

TEST(ServiceOrigin, OnlyAnAddressOfThisMachineReplacesTheServices)
{
    // Each row gives a value handed to parseOriginOverride and the string its origin should print
    // as. The rows expect any 127.x.y.z address, localhost in any case and [::1] to be accepted,
    // with a trailing slash dropped and the host lowercased. They expect refusal for other hosts,
    // hosts that merely begin with a loopback name, schemes other than http and https, a missing
    // scheme, user info, a path and the empty string.
    const struct {
        const char* value;
        const char* origin; // empty: ignored
    } cases[] = {
        { "http://127.0.0.1:8123", "http://127.0.0.1:8123" },
        { "http://127.9.8.7:1/", "http://127.9.8.7:1" },
        { "https://localhost:8443", "https://localhost:8443" },
        { "http://LOCALHOST:80", "http://localhost:80" },
        { "http://[::1]:8123", "http://[::1]:8123" },
        { "http://example.org:8123", "" },
        { "http://10.0.0.1:8123", "" },
        { "http://128.0.0.1:8123", "" },
        { "http://[::2]:8123", "" },
        { "http://127.0.0.1.example.org", "" },
        { "http://localhost.example.org", "" },
        { "ftp://127.0.0.1:21", "" },
        { "file:///tmp", "" },
        { "127.0.0.1:8123", "" },
        { "http://user@127.0.0.1:8123", "" },
        { "http://127.0.0.1:8123/path", "" },
        { "", "" },
    };
    for (const auto& c : cases) {
        const auto origin = online::services::parseOriginOverride(s(c.value));
        // An origin that is refused prints as an empty QString, which the row marks with an empty
        // expected string; streaming the value names the failing row.
        EXPECT_EQ(origin ? origin->toString() : QString(), s(c.origin)) << c.value;
    }
}

// Each URL is judged twice: once with no origin set and once with a loopback origin. The rows
// expect plain http to another host to be refused both times and http to this machine to be
// allowed both times. Https to another host is expected to be allowed only while no loopback
// origin is set, and a URL with no host is never allowed.
TEST(ServiceOrigin, RequestsGoOverHttpsOrToThisMachineOnly)
{
    const struct {
        const char* url;
        bool withoutOrigin;
        bool withLoopbackOrigin;
    } cases[] = {
        { "https://update.kavelin.invalid/update/", true, false },
        { "http://update.kavelin.invalid/update/", false, false },
        { "http://127.0.0.1:8123/update/", true, true },
        { "https://[::1]/x", true, true },
        { "ftp://127.0.0.1/x", false, false },
        { "https:///nohost", false, false },
    };
    for (const auto& c : cases) {
        useServiceOrigin({});
        EXPECT_EQ(online::services::isServiceUrlAllowed(QUrl(s(c.url))), c.withoutOrigin) << c.url;
        useServiceOrigin(s("http://127.0.0.1:8123"));
        EXPECT_EQ(online::services::isServiceUrlAllowed(QUrl(s(c.url))), c.withLoopbackOrigin) << c.url;
    }
    // Returns to the ClosedPort origin so that no later test keeps the loopback origin this loop
    // ends on.
    useServiceOrigin(QString::fromLatin1(ClosedPort));
}

// Without an origin the built-in https hosts are used. A loopback origin replaces scheme, host and
// port but keeps the path, and for withServiceOrigin also the query, so even a download on another
// host and port is sent to this machine.
TEST(ServiceOrigin, TakesThePlaceOfEveryServiceAndDownloadAddress)
{
    useServiceOrigin({});
    EXPECT_EQ(
        online::services::serviceAddress(online::services::Service::Feedback, s("/feedback/")).toString(),
        s("https://feedback.kavelin.invalid/feedback/"));
    EXPECT_EQ(online::UpdateConnection::address().scheme(), s("https"));
    EXPECT_EQ(online::UpdateConnection::address().host(), s("update.kavelin.invalid"));

    useServiceOrigin(s("http://127.0.0.1:8123"));
    EXPECT_EQ(
        online::services::serviceAddress(online::services::Service::Feedback, s("/feedback/")).toString(),
        s("http://127.0.0.1:8123/feedback/"));
    EXPECT_EQ(online::services::serviceAddress(online::services::Service::News, s("/news")).toString(),
        s("http://127.0.0.1:8123/news"));
    EXPECT_TRUE(
        online::UpdateConnection::address().toString().startsWith(s("http://127.0.0.1:8123/update/?name=")));
    EXPECT_EQ(
        online::services::withServiceOrigin(QUrl(s("https://cdn.example.org:444/a/b.dmg?x=1"))).toString(),
        s("http://127.0.0.1:8123/a/b.dmg?x=1"));
    // An origin elsewhere than this machine is no origin at all.
    useServiceOrigin(s("http://example.org:8123"));
    EXPECT_EQ(
        online::services::serviceAddress(online::services::Service::Feedback, s("/feedback/")).toString(),
        s("https://feedback.kavelin.invalid/feedback/"));
    useServiceOrigin(QString::fromLatin1(ClosedPort));
}

using ServiceRedirects = OnlineTest;

// The 302 sends the update check to a host away from this machine; the dialog must name the
// refused address, and the single recorded request shows the redirect was never followed.
TEST_F(ServiceRedirects, ARedirectAwayFromThisMachineIsRefused)
{
    testsupport::FakeReply away { .status = 302 };
    away.headers = { { "Location", "https://update.example.org/update/" } };
    service.answer("/update/", away);
    // The connection is not kept by anyone; the test only watches what it shows.
    new online::UpdateConnection(true);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !dialogs.fake->messages.isEmpty(); }));
    EXPECT_TRUE(shownTexts().at(0).contains(core::multilingual::languageText("AppConnectionAddressRefused")))
        << shownTexts().at(0).toStdString();
    EXPECT_EQ(service.requests.size(), 1);
}

using ServiceLimits = OnlineTest;

// Every request to the services reads no more than its limit of a header that never ends, and lets go
// of its connection right then, long before its time limit.
TEST_F(ServiceLimits, AHeaderWithoutEndEndsEveryRequestAndItsConnection)
{
    testsupport::FakeReply endless;
    // raw opens a header line that never gets its line end, and rawRepeated keeps adding to it, so
    // a reader without a limit would never finish the header.
    endless.raw = "HTTP/1.1 200 OK\r\nX-Big: ";
    endless.rawRepeated = "a";
    service.answer("/update/", endless);
    service.answer("/news", endless);
    service.answer("/feedback/", endless);

    // QPointer turns null when its object is destroyed, which is how the wait below learns that
    // every connection has ended and removed itself.
    QList<QPointer<online::ServiceConnection>> running;
    // Both checks are made silent with false; the feedback connection has no such flag, so only
    // the report's failure is expected to reach the user.
    running << new online::UpdateConnection(false) << new online::NewsConnection(false);
    auto* report = new online::FeedbackConnection();
    report->setRequestContent("report=1", s("application/x-www-form-urlencoded"));
    // The last argument, 60, is the time limit that the size limit must beat.
    report->send(s("POST"),
        online::services::serviceAddress(online::services::Service::Feedback, s("/feedback/")), 60);
    running << report;

    ASSERT_TRUE(testsupport::spinUntil([&] {
        return std::all_of(running.begin(), running.end(), [](const auto& c) { return c.isNull(); });
    }));
    // The service side must see its connections closed as well, not only the client objects gone.
    EXPECT_TRUE(testsupport::spinUntil([&] { return service.openConnections() == 0; }));
    // Exactly three requests, one per service, so no request is retried after being cut off.
    EXPECT_EQ(service.requests.size(), 3);
    // Only the report tells of its failure; the checks are silent.
    ASSERT_EQ(shownTexts().size(), 1);
    EXPECT_TRUE(shownTexts().at(0).contains(core::multilingual::languageText("AppConnectionReplyTooLarge")))
        << shownTexts().at(0).toStdString();
}
