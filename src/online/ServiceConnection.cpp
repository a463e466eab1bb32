/*
 * Wraps one HttpRequest per connection. The constructor limits where the request may go and how
 * much it may read, and routes both of its outcomes into handle. handle runs the subclass's
 * contentReceived or error at most once and then schedules the connection's deletion. The
 * connection is parented to the application object, so one never answered is deleted along with
 * it.
 */
#include "online/ServiceConnection.h"
#include "app/App.h"
#include "core/Multilingual.h"
#include "desktop/Http.h"
#include "online/Services.h"
#include <QCoreApplication>
#include <QThread>

namespace online {

ServiceConnection::ServiceConnection()
    : QObject(QCoreApplication::instance())
    , m_request(new desktop::HttpRequest(this))
{
    // Handlers and the deferred deletion run in the event loop of the thread the object lives on,
    // which must be the main thread.
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    // Every address the request goes to must pass isServiceUrlAllowed.
    m_request->setUrlCheck(services::isServiceUrlAllowed);
    m_request->setReplyLimit(MaxReplySize);
    connect(m_request, &desktop::HttpRequest::replyReceived, this, &ServiceConnection::onContentReceived);
    connect(m_request, &desktop::HttpRequest::failed, this, &ServiceConnection::onError);
}

ServiceConnection::~ServiceConnection() = default;

void ServiceConnection::setRequestContent(const QByteArray& body, const QString& contentType)
{
    m_request->setRequestContent(body, contentType);
}

void ServiceConnection::setSendOnce()
{
    m_request->setSendOnce(true);
}

void ServiceConnection::send(const QString& method, const QUrl& url, int timeoutSeconds)
{
    m_request->send(method, url, timeoutSeconds);
}

QString ServiceConnection::reasonText(const desktop::HttpFailure& failure)
{
    using Kind = desktop::HttpFailure::Kind;
    // Only these three kinds get a translated text. Network and LocalFile fall through to the
    // failure's own detail, or to a generic text when that detail is empty.
    switch (failure.kind) {
    case Kind::TimedOut:
        return core::multilingual::getString(QStringLiteral("AppConnectionTimedOut"));
    case Kind::AddressRefused:
        return core::multilingual::getString(QStringLiteral("AppConnectionAddressRefused"));
    case Kind::TooLarge:
        return core::multilingual::getString(QStringLiteral("AppConnectionReplyTooLarge"));
    case Kind::Network:
    case Kind::LocalFile:
        break;
    }
    return failure.detail.isEmpty() ? core::multilingual::getString(QStringLiteral("AppErrorUnknownReason"))
                                    : failure.detail;
}

void ServiceConnection::contentReceived(const QUrl&, int, const QByteArray&) { }

void ServiceConnection::error(const QString&) { }

template <class Handler> void ServiceConnection::handle(Handler handler)
{
    // A later reply or failure is ignored, so a subclass handler runs at most once.
    if (m_handled) return;
    m_handled = true;
    // A handler may hold a modal dialog for a while; the connection must outlive it.
    try {
        handler();
    } catch (...) {
        app::kavelinApp().onUnhandledException(core::ProgramFault::fromCurrentException());
    }
    // deleteLater, not delete: this runs inside the child request's signal, and deleting this
    // would destroy the request while it is still emitting.
    deleteLater();
}

void ServiceConnection::onContentReceived(const QUrl& url, int httpStatus, const QByteArray& content)
{
    handle([&] { contentReceived(url, httpStatus, content); });
}

void ServiceConnection::onError(const desktop::HttpFailure& failure)
{
    handle([&] { error(reasonText(failure)); });
}

} // namespace online
