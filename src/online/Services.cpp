/*
 * Builds service addresses from origins fixed at build time, which a loopback origin read from
 * KAVELIN_SERVICE_ORIGIN can replace, and decides which URLs a request may reach. originOverride
 * caches its last parse under a mutex and parses again only when the variable's text changes.
 * withServiceOrigin, serviceAddress, newsPrefix and isServiceUrlAllowed consult it on each call,
 * so a change applies from the next use on.
 */
#include "online/Services.h"
#include "desktop/Http.h"
#include <cstdio>
#include <mutex>

namespace online {

namespace services {

namespace {

// The variable's value as last read, and the origin it names.
struct OverrideState {
    std::mutex mutex;
    bool read = false;
    QString value;
    std::optional<QUrl> origin;
};

OverrideState& overrideState()
{
    static OverrideState state;
    return state;
}

QString builtOrigin(Service service)
{
    switch (service) {
    case Service::Update:
        return QStringLiteral(KAVELIN_UPDATE_ORIGIN);
    case Service::Feedback:
        return QStringLiteral(KAVELIN_FEEDBACK_ORIGIN);
    case Service::News:
        return QStringLiteral(KAVELIN_NEWS_ORIGIN);
    }
    // Reached only for a value outside the enumerators; the empty origin gives an address with no
    // host, which isServiceUrlAllowed refuses.
    return {};
}

} // namespace

std::optional<QUrl> parseOriginOverride(const QString& value)
{
    const QUrl url(value.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) return {};
    if (!url.userInfo().isEmpty() || !url.query().isEmpty() || !url.fragment().isEmpty()) return {};
    if (!url.path().isEmpty() && url.path() != QLatin1String("/")) return {};
    if (!desktop::isLoopbackHost(url.host())) return {};
    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(url.host());
    // port() is -1 when the value gave none, which leaves the origin's port unset.
    origin.setPort(url.port());
    return origin;
}

std::optional<QUrl> originOverride()
{
    const QString value = qEnvironmentVariable("KAVELIN_SERVICE_ORIGIN");
    OverrideState& state = overrideState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Same text as last time: the cached result, with no second warning.
    if (state.read && value == state.value) return state.origin;
    state.read = true;
    state.value = value;
    state.origin.reset();
    if (!value.isEmpty()) {
        state.origin = parseOriginOverride(value);
        if (!state.origin)
            std::fprintf(stderr,
                "kavelin: KAVELIN_SERVICE_ORIGIN ignored: \"%s\" is not an http address of "
                "this machine (127.0.0.0/8, ::1 or localhost)\n",
                value.toLocal8Bit().constData());
    }
    return state.origin;
}

QUrl withServiceOrigin(const QUrl& address)
{
    const std::optional<QUrl> origin = originOverride();
    // With no override, or for an address without a host, the address is returned unchanged;
    // otherwise only scheme, host and port are replaced, and path and query stay.
    if (!origin || !address.isValid() || address.host().isEmpty()) return address;
    QUrl url = address;
    url.setScheme(origin->scheme());
    url.setHost(origin->host());
    url.setPort(origin->port());
    return url;
}

QUrl serviceAddress(Service service, const QString& path, const QByteArray& encodedQuery)
{
    QUrl url(builtOrigin(service));
    url.setPath(path);
    if (!encodedQuery.isEmpty()) url.setQuery(QString::fromLatin1(encodedQuery), QUrl::StrictMode);
    return withServiceOrigin(url);
}

QString newsPrefix()
{
    QUrl url(builtOrigin(Service::News));
    url.setPath(QStringLiteral("/news"));
    return withServiceOrigin(url).toString(QUrl::FullyEncoded);
}

bool isServiceUrlAllowed(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme();
    const bool loopback = desktop::isLoopbackHost(url.host());
    // While tests point the services at this machine nothing may leave it, not even by a redirect.
    if (originOverride())
        return loopback && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
    return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && loopback);
}

QByteArray encoded(const QString& value)
{
    return QUrl::toPercentEncoding(value);
}

} // namespace services

} // namespace online
