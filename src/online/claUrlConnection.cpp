/*
 * Base class for one HTTP exchange with a service: it wraps a platform::HttpRequest that is
 * limited to allowed service addresses and to replies of at most MaxReplySize. Subclasses override
 * ContentReceived or Error. Handle passes on only the first outcome, catches what the handler
 * throws, and then schedules the object's own deletion, so each connection serves exactly one
 * answer.
 */
#include "online/claUrlConnection.h"
#include "app/App.h"
#include "core/Multilingual.h"
#include "desktop/Http.h"
#include "online/Services.h"

claUrlConnection::claUrlConnection()
    : m_request(new platform::HttpRequest(this))
{
    m_request->setUrlCheck(services::IsServiceUrlAllowed);
    m_request->setReplyLimit(MaxReplySize);
    connect(m_request, &platform::HttpRequest::replyReceived, this, &claUrlConnection::Event_ContentReceived);
    connect(m_request, &platform::HttpRequest::failed, this, &claUrlConnection::Event_Error);
}

claUrlConnection::~claUrlConnection() = default;

void claUrlConnection::SetRequestContent(const QByteArray& body, const QString& contentType)
{
    m_request->setRequestContent(body, contentType);
}

void claUrlConnection::SetSendOnce()
{
    m_request->setSendOnce(true);
}

void claUrlConnection::Send(const QString& method, const QUrl& url, int timeoutSeconds)
{
    m_request->send(method, url, timeoutSeconds);
}

// Timeouts, refused addresses and oversized replies get fixed texts; network and local-file
// failures pass on their detail, or an unknown-reason text when the detail is empty.
QString claUrlConnection::ReasonText(const platform::HttpFailure& failure)
{
    using Kind = platform::HttpFailure::Kind;
    switch (failure.kind) {
    case Kind::TimedOut:
        return Multilingual::GetString(QStringLiteral("AppConnectionTimedOut"));
    case Kind::AddressRefused:
        return Multilingual::GetString(QStringLiteral("AppConnectionAddressRefused"));
    case Kind::TooLarge:
        return Multilingual::GetString(QStringLiteral("AppConnectionReplyTooLarge"));
    case Kind::Network:
    case Kind::LocalFile:
        break;
    }
    return failure.detail.isEmpty() ? Multilingual::GetString(QStringLiteral("AppErrorUnknownReason"))
                                    : failure.detail;
}

// Both defaults do nothing, so a subclass overrides only the outcome it cares about.
void claUrlConnection::ContentReceived(const QUrl&, int, const QByteArray&) { }

void claUrlConnection::Error(const QString&) { }

template <class Handler> void claUrlConnection::Handle(Handler handler)
{
    // A second signal, such as a failure after a reply, is ignored and never triggers a second
    // deleteLater.
    if (m_handled) return;
    m_handled = true;
    // A handler may hold a modal dialog for a while; the connection must outlive it.
    try {
        handler();
    } catch (...) {
        // An exception must not leave a Qt slot, so it goes to the application's handler for
        // uncaught errors.
        App().Event_UnhandledException(ProgramFault::FromCurrentException());
    }
    // deleteLater and not delete: the object is still inside a signal emitted by its own child
    // request.
    deleteLater();
}

void claUrlConnection::Event_ContentReceived(const QUrl& url, int httpStatus, const QByteArray& content)
{
    Handle([&] { ContentReceived(url, httpStatus, content); });
}

void claUrlConnection::Event_Error(const platform::HttpFailure& failure)
{
    Handle([&] { Error(ReasonText(failure)); });
}
