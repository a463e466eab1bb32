#pragma once
// Where the maker's services live, and the rules every request to them follows: https only (plain http
// only to this machine), and, for tests and checks by hand, one loopback origin in place of them all.
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

namespace online {

namespace services {

enum class Service { Update, Feedback, News };

// The address of path on the service, with an already encoded query ("a=1&b=2") when one is given.
QUrl serviceAddress(Service service, const QString& path, const QByteArray& encodedQuery = {});
// Any address of the maker's (a download, a news page) with the loopback origin in its place when one is
// set; unchanged otherwise.
QUrl withServiceOrigin(const QUrl& address);
// "https://", the news host and "/news": what every address shown in the news window begins with. With a
// loopback origin set, that origin takes the place of scheme and host.
QString newsPrefix();

// Whether a request may go to url, first or after a redirect: https, or http to a loopback address; while
// a loopback origin is set, nothing but loopback addresses.
bool isServiceUrlAllowed(const QUrl& url);

// A value for a query or a form: UTF-8, percent-encoded, so that a standard form decoder gives back the
// exact text (plain ASCII letters, digits and "-._~" go out unchanged).
QByteArray encoded(const QString& value);

// The origin a value of KAVELIN_SERVICE_ORIGIN names ("http://127.0.0.1:8123"): scheme, host and port
// only; none when it is not an http or https address of a loopback host.
std::optional<QUrl> parseOriginOverride(const QString& value);
// The loopback origin in force: KAVELIN_SERVICE_ORIGIN as it is at this use, so that a change applies
// from the next request on. A value that does not name a loopback address is ignored, with one line on
// standard error when it is read after a change. Any thread.
std::optional<QUrl> originOverride();

} // namespace services

} // namespace online
