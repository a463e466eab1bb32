#include "desktop/Http.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

constexpr qint64 kReadChunk = 256 * 1024;

void registerTypes()
{
    static const int registered = qRegisterMetaType<platform::HttpFailure>();
    Q_UNUSED(registered);
}

QNetworkAccessManager* manager()
{
    // One manager for the whole program, so that requests to the same server share its connections.
    // It belongs to the application object; replies still running when that goes are deleted with it.
    static QPointer<QNetworkAccessManager> shared;
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    if (!shared) shared = new QNetworkAccessManager(QCoreApplication::instance());
    return shared;
}

HttpFailure failure(HttpFailure::Kind kind, const QString& detail = QString())
{
    HttpFailure f;
    f.kind = kind;
    f.detail = detail;
    return f;
}

// The download's sink could take no more: the system's own words for errnum.
HttpFailure localFileFailure(int errnum)
{
    return failure(HttpFailure::Kind::LocalFile, QString::fromLocal8Bit(std::strerror(errnum)));
}

bool mayReach(const UrlCheck& check, const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
    return !check || check(url);
}

QNetworkRequest makeRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    // Qt's own policies would follow a redirect to anywhere of the same or higher safety; every hop has
    // to pass the caller's check instead.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    return request;
}

// Errors of the connection itself: whatever status came before them, the reply did not arrive whole.
bool connectionFailed(QNetworkReply::NetworkError error)
{
    if (error == QNetworkReply::ProxyAuthenticationRequiredError) return false; // a 407 and its body
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        || error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
}

// Whether the reply is a whole HTTP reply, whatever its status. Qt turns a 4xx or 5xx status into an
// error of its own but keeps the status and the body; below 400 any error means something else broke.
bool isWholeReply(const QVariant& status, QNetworkReply::NetworkError error)
{
    if (!status.isValid()) return false;
    if (error == QNetworkReply::NoError) return true;
    return status.toInt() >= 400 && !connectionFailed(error);
}

// The length the server announced, or -1. Qt drops the header when it unpacks a compressed body itself.
qint64 announcedLength(QNetworkReply* reply)
{
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() ? length.toLongLong() : -1;
}

// Qt itself stops at a redirect to a scheme it cannot fetch, before asking us, and names no target. To the
// caller that is one more address that did not pass.
bool redirectRefused(QNetworkReply* reply, const UrlCheck& check)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray location = reply->rawHeader("Location");
    if (reply->error() == QNetworkReply::NoError || status < 300 || status > 399 || location.isEmpty())
        return false;
    return !mayReach(check, reply->url().resolved(QUrl::fromEncoded(location)));
}

// Whether the reply's Content-Length is the length of a body that came with it.
bool carriesBody(const QByteArray& method, int status)
{
    return method != "HEAD" && status != 204 && status != 304;
}

QString endedEarly()
{
    return QStringLiteral("The connection ended before the whole reply had arrived.");
}

// Takes the reply away from its receiver so that nothing more reaches it, and stops it.
void releaseReply(QPointer<QNetworkReply>& held, QObject* receiver)
{
    QNetworkReply* reply = held.data();
    held.clear();
    if (!reply) return;
    QObject::disconnect(reply, nullptr, receiver, nullptr);
    reply->abort();
    reply->deleteLater();
}

// Lets every redirect through the same check as the first address; a refused one ends the reply.
void watchRedirects(
    QNetworkReply* reply, QObject* receiver, const UrlCheck& check, std::function<void()> refused)
{
    QObject::connect(reply, &QNetworkReply::redirected, receiver, [reply, check, refused](const QUrl& to) {
        const QUrl target = reply->url().resolved(to);
        if (mayReach(check, target))
            emit reply->redirectAllowed();
        else
            refused();
    });
}

} // namespace

// --- HttpRequest ---------------------------------------------------------------------------------------

struct HttpRequest::Private {
    HttpRequest* q;
    UrlCheck check;
    QByteArray body;
    QString contentType;
    bool hasContent = false;
    bool sent = false;
    QByteArray method;
    QUrl url;
    QPointer<QNetworkReply> reply;
    QTimer limit;

    void fail(const HttpFailure& f)
    {
        limit.stop();
        releaseReply(reply, q);
        emit q->failed(f); // last: the receiver may delete us
    }
    void finished();
};

void HttpRequest::Private::finished()
{
    QNetworkReply* r = reply.data();
    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = r->error();
    const QString errorText = r->errorString();
    const qint64 announced = announcedLength(r);
    const QByteArray content = r->readAll();
    const bool refused = redirectRefused(r, check);
    limit.stop();
    releaseReply(reply, q);

    if (refused) {
        emit q->failed(failure(HttpFailure::Kind::AddressRefused));
    } else if (!isWholeReply(status, error)) {
        emit q->failed(failure(HttpFailure::Kind::Network, errorText));
    } else if (announced >= 0 && content.size() != announced && carriesBody(method, status.toInt())) {
        // Not every Qt version reports a connection that closed early as an error.
        emit q->failed(failure(HttpFailure::Kind::Network, endedEarly()));
    } else {
        emit q->replyReceived(url, status.toInt(), content);
    }
}

HttpRequest::HttpRequest(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    registerTypes();
    d->q = this;
    d->limit.setSingleShot(true);
    connect(&d->limit, &QTimer::timeout, this, [this] { d->fail(failure(HttpFailure::Kind::TimedOut)); });
}

HttpRequest::~HttpRequest()
{
    releaseReply(d->reply, this);
}

void HttpRequest::setUrlCheck(UrlCheck check)
{
    d->check = std::move(check);
}

void HttpRequest::setRequestContent(const QByteArray& body, const QString& contentType)
{
    d->body = body;
    d->contentType = contentType;
    d->hasContent = true;
}

void HttpRequest::send(const QString& method, const QUrl& url, int timeoutSeconds)
{
    if (d->sent) {
        qWarning("HttpRequest: an object sends only once");
        return;
    }
    d->sent = true;
    d->method = method.toLatin1();
    d->url = url;

    if (!mayReach(d->check, url)) {
        // From the event loop, so that the caller can finish wiring up after send.
        QTimer::singleShot(0, this, [this] { emit failed(failure(HttpFailure::Kind::AddressRefused)); });
        return;
    }

    QNetworkRequest request = makeRequest(url);
    if (d->hasContent && !d->contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, d->contentType);
    QNetworkAccessManager* m = manager();
    QNetworkReply* reply = nullptr;
    // The named operations keep Qt's usual handling of a POST that is redirected.
    if (d->method == "GET" && !d->hasContent)
        reply = m->get(request);
    else if (d->method == "HEAD" && !d->hasContent)
        reply = m->head(request);
    else if (d->method == "POST")
        reply = m->post(request, d->body);
    else if (d->method == "PUT")
        reply = m->put(request, d->body);
    else if (d->hasContent)
        reply = m->sendCustomRequest(request, d->method, d->body);
    else
        reply = m->sendCustomRequest(request, d->method);
    d->reply = reply;

    watchRedirects(reply, this, d->check, [this] { d->fail(failure(HttpFailure::Kind::AddressRefused)); });
    connect(reply, &QNetworkReply::finished, this, [this] { d->finished(); });
    // No limit at all for a caller that asks for none.
    if (timeoutSeconds > 0) d->limit.start(timeoutSeconds * 1000);
}

// --- HttpDownload --------------------------------------------------------------------------------------

struct HttpDownload::Private {
    HttpDownload* q;
    UrlCheck check;
    QUrl url;
    QPointer<QNetworkReply> reply;
    QTimer idle;
    int idleMs = 0;
    BodySink sink;
    qint64 written = 0;
    bool running = false;
    quint64 round = 0; // tells a deferred failure whether its download is still the current one

    void stop()
    {
        ++round;
        idle.stop();
        releaseReply(reply, q);
        sink = nullptr;
        running = false;
    }
    void fail(const HttpFailure& f)
    {
        stop();
        emit q->failed(f); // last: the receiver may delete us
    }
    void failLater(const HttpFailure& f)
    {
        QTimer::singleShot(0, q, [this, f, round = round] {
            if (round == this->round && running) fail(f);
        });
    }
    void stillAlive()
    {
        if (idleMs > 0) idle.start(idleMs);
    }
    bool drain();
    void finished();
};

// Hands what has arrived on to the sink. False when the sink refused it; the download has then failed.
bool HttpDownload::Private::drain()
{
    QNetworkReply* r = reply.data();
    // Only a 200 carries the file; the body of any other reply is read and dropped.
    const bool keep = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    while (r->bytesAvailable() > 0) {
        const QByteArray chunk = r->read(kReadChunk);
        if (chunk.isEmpty()) break;
        if (!keep) continue;
        if (!sink(chunk.constData(), chunk.size())) {
            fail(localFileFailure(errno));
            return false;
        }
        written += chunk.size();
    }
    return true;
}

void HttpDownload::Private::finished()
{
    if (!drain()) return;
    QNetworkReply* r = reply.data();
    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = r->error();
    const QString errorText = r->errorString();
    const qint64 announced = announcedLength(r);
    const bool refused = redirectRefused(r, check);
    idle.stop();
    releaseReply(reply, q);

    if (refused) {
        fail(failure(HttpFailure::Kind::AddressRefused));
        return;
    }
    if (!isWholeReply(status, error)) {
        fail(failure(HttpFailure::Kind::Network, errorText));
        return;
    }
    if (status.toInt() == 200 && announced >= 0 && written != announced) {
        // Not every Qt version reports a connection that closed early as an error.
        fail(failure(HttpFailure::Kind::Network, endedEarly()));
        return;
    }
    stop();
    emit q->bodyReceived(url, status.toInt());
}

HttpDownload::HttpDownload(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    registerTypes();
    d->q = this;
    d->idle.setSingleShot(true);
    connect(&d->idle, &QTimer::timeout, this, [this] { d->fail(failure(HttpFailure::Kind::TimedOut)); });
}

HttpDownload::~HttpDownload()
{
    cancel();
}

void HttpDownload::setUrlCheck(UrlCheck check)
{
    d->check = std::move(check);
}

bool HttpDownload::isRunning() const
{
    return d->running;
}

void HttpDownload::cancel()
{
    if (d->running) d->stop();
}

void HttpDownload::send(const QUrl& url, BodySink sink, int idleTimeoutSeconds)
{
    // One download at a time: a new one replaces the one running.
    cancel();
    d->running = true;
    d->url = url;
    d->written = 0;
    d->idleMs = idleTimeoutSeconds > 0 ? idleTimeoutSeconds * 1000 : 0;

    if (!mayReach(d->check, url)) {
        d->failLater(failure(HttpFailure::Kind::AddressRefused));
        return;
    }
    if (!sink) {
        d->failLater(localFileFailure(EINVAL));
        return;
    }
    d->sink = std::move(sink);

    QNetworkReply* reply = manager()->get(makeRequest(url));
    d->reply = reply;
    watchRedirects(reply, this, d->check, [this] { d->fail(failure(HttpFailure::Kind::AddressRefused)); });
    connect(reply, &QNetworkReply::readyRead, this, [this] {
        d->stillAlive();
        d->drain();
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64) {
        d->stillAlive();
        // Qt's last report of a body without a length gives what arrived as the total.
        emit receiveProgress(received, announcedLength(reply));
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] { d->stillAlive(); });
    connect(reply, &QNetworkReply::finished, this, [this] { d->finished(); });
    d->stillAlive();
}

bool isLoopbackHost(const QString& host)
{
    QString name = host;
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    if (name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(name);
    return !address.isNull() && address.isLoopback();
}

} // namespace platform
