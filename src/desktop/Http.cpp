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
#include <utility>

namespace desktop {

namespace {

constexpr qint64 kReadChunk = 256 * 1024;

void registerTypes()
{
    static const int registered = qRegisterMetaType<desktop::HttpFailure>();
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

// A request body that can be read only once. Qt sends a request again after its connection failed only
// when it can rewind the body; this one refuses, so Qt fails the request instead (ContentReSendError).
class OnceBody : public QIODevice {
public:
    OnceBody(const QByteArray& data, QObject* parent)
        : QIODevice(parent)
        , m_data(data)
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_data.size() - m_at + QIODevice::bytesAvailable(); }
    bool reset() override { return false; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = qMin(maxSize, qint64(m_data.size()) - m_at);
        std::memcpy(data, m_data.constData() + m_at, size_t(n));
        m_at += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const QByteArray m_data;
    qint64 m_at = 0;
};

} // namespace

// --- HttpRequest ---------------------------------------------------------------------------------------

struct HttpRequest::Private {
    HttpRequest* q;
    UrlCheck check;
    QByteArray body;
    QString contentType;
    bool hasContent = false;
    bool sent = false;
    bool sendOnce = false;
    qint64 replyLimit = 0;
    QByteArray method;
    QUrl url;
    QPointer<QNetworkReply> reply;
    QByteArray content; // what has arrived of the body so far
    QTimer limit;

    void fail(const HttpFailure& f)
    {
        limit.stop();
        releaseReply(reply, q);
        emit q->failed(f); // last: the receiver may delete us
    }
    bool overLimit(qint64 size) const { return replyLimit > 0 && size > replyLimit; }
    bool takeArrived();
    void headersArrived();
    void finished();
};

// Moves what has arrived into content. False when that passed the limit; the request has then failed.
bool HttpRequest::Private::takeArrived()
{
    QNetworkReply* r = reply.data();
    // Read no further than one byte past the limit: that byte is enough to know the reply is too long.
    content
        += r->read(replyLimit > 0 ? qMax<qint64>(0, replyLimit + 1 - content.size()) : r->bytesAvailable());
    if (!overLimit(content.size())) return true;
    fail(failure(HttpFailure::Kind::TooLarge));
    return false;
}

// A reply that announces a body longer than the limit fails before any of the body is read.
void HttpRequest::Private::headersArrived()
{
    QNetworkReply* r = reply.data();
    const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool redirect = status >= 300 && status <= 399 && r->hasRawHeader("Location");
    if (!redirect && carriesBody(method, status) && overLimit(announcedLength(r)))
        fail(failure(HttpFailure::Kind::TooLarge));
}

void HttpRequest::Private::finished()
{
    if (!takeArrived()) return;
    QNetworkReply* r = reply.data();
    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = r->error();
    const QString errorText = r->errorString();
    const qint64 announced = announcedLength(r);
    const QByteArray content = std::exchange(this->content, QByteArray());
    const bool refused = redirectRefused(r, check);
    limit.stop();
    releaseReply(reply, q);

    if (refused) {
        emit q->failed(failure(HttpFailure::Kind::AddressRefused));
    } else if (sendOnce && error == QNetworkReply::ContentReSendError) {
        // Either the connection failed after the request went out, or a redirect that keeps the method
        // asked for the request again elsewhere; either way it was not sent a second time.
        emit q->failed(failure(HttpFailure::Kind::Network,
            status.isValid() ? QStringLiteral("The service sent the request on to another address.")
                             : endedEarly()));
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
    , m_d(std::make_unique<Private>())
{
    registerTypes();
    m_d->q = this;
    m_d->limit.setSingleShot(true);
    connect(&m_d->limit, &QTimer::timeout, this, [this] { m_d->fail(failure(HttpFailure::Kind::TimedOut)); });
}

HttpRequest::~HttpRequest()
{
    releaseReply(m_d->reply, this);
}

void HttpRequest::setUrlCheck(UrlCheck check)
{
    m_d->check = std::move(check);
}

void HttpRequest::setRequestContent(const QByteArray& body, const QString& contentType)
{
    m_d->body = body;
    m_d->contentType = contentType;
    m_d->hasContent = true;
}

void HttpRequest::setReplyLimit(qint64 bytes)
{
    m_d->replyLimit = qMax<qint64>(0, bytes);
}

void HttpRequest::setSendOnce(bool once)
{
    m_d->sendOnce = once;
}

void HttpRequest::send(const QString& method, const QUrl& url, int timeoutSeconds)
{
    if (m_d->sent) {
        qWarning("HttpRequest: an object sends only once");
        return;
    }
    m_d->sent = true;
    m_d->method = method.toLatin1();
    m_d->url = url;

    if (!mayReach(m_d->check, url)) {
        // From the event loop, so that the caller can finish wiring up after send.
        QTimer::singleShot(0, this, [this] { emit failed(failure(HttpFailure::Kind::AddressRefused)); });
        return;
    }

    QNetworkRequest request = makeRequest(url);
    if (m_d->hasContent && !m_d->contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, m_d->contentType);
    // Qt unpacks a compressed body by itself, a whole received piece at a time, so a small packed piece
    // could grow far past the limit before we see any of it. Asked for the body as it is, Qt unpacks
    // nothing.
    if (m_d->replyLimit > 0) request.setRawHeader("Accept-Encoding", "identity");
    QNetworkAccessManager* m = manager();
    QNetworkReply* reply = nullptr;
    if (m_d->hasContent && m_d->sendOnce) {
        // Qt must hand the body on as it reads it; a copy of its own could be rewound and sent again.
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        request.setHeader(QNetworkRequest::ContentLengthHeader, m_d->body.size());
        auto* body = new OnceBody(m_d->body, nullptr);
        reply = m->sendCustomRequest(request, m_d->method, body);
        body->setParent(reply); // Qt reads it until the reply has finished
    }
    // The named operations keep Qt's usual handling of a POST that is redirected.
    else if (m_d->method == "GET" && !m_d->hasContent)
        reply = m->get(request);
    else if (m_d->method == "HEAD" && !m_d->hasContent)
        reply = m->head(request);
    else if (m_d->method == "POST")
        reply = m->post(request, m_d->body);
    else if (m_d->method == "PUT")
        reply = m->put(request, m_d->body);
    else if (m_d->hasContent)
        reply = m->sendCustomRequest(request, m_d->method, m_d->body);
    else
        reply = m->sendCustomRequest(request, m_d->method);
    m_d->reply = reply;

    watchRedirects(
        reply, this, m_d->check, [this] { m_d->fail(failure(HttpFailure::Kind::AddressRefused)); });
    if (m_d->replyLimit > 0) {
        // Qt reads ahead no further than this, so an endless reply never piles up in memory.
        reply->setReadBufferSize(m_d->replyLimit + 1);
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] { m_d->headersArrived(); });
        connect(reply, &QNetworkReply::readyRead, this, [this] { m_d->takeArrived(); });
    }
    connect(reply, &QNetworkReply::finished, this, [this] { m_d->finished(); });
    // No limit at all for a caller that asks for none.
    if (timeoutSeconds > 0) m_d->limit.start(timeoutSeconds * 1000);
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
    , m_d(std::make_unique<Private>())
{
    registerTypes();
    m_d->q = this;
    m_d->idle.setSingleShot(true);
    connect(&m_d->idle, &QTimer::timeout, this, [this] { m_d->fail(failure(HttpFailure::Kind::TimedOut)); });
}

HttpDownload::~HttpDownload()
{
    cancel();
}

void HttpDownload::setUrlCheck(UrlCheck check)
{
    m_d->check = std::move(check);
}

bool HttpDownload::isRunning() const
{
    return m_d->running;
}

void HttpDownload::cancel()
{
    if (m_d->running) m_d->stop();
}

void HttpDownload::send(const QUrl& url, BodySink sink, int idleTimeoutSeconds)
{
    // One download at a time: a new one replaces the one running.
    cancel();
    m_d->running = true;
    m_d->url = url;
    m_d->written = 0;
    m_d->idleMs = idleTimeoutSeconds > 0 ? idleTimeoutSeconds * 1000 : 0;

    if (!mayReach(m_d->check, url)) {
        m_d->failLater(failure(HttpFailure::Kind::AddressRefused));
        return;
    }
    if (!sink) {
        m_d->failLater(localFileFailure(EINVAL));
        return;
    }
    m_d->sink = std::move(sink);

    QNetworkReply* reply = manager()->get(makeRequest(url));
    m_d->reply = reply;
    watchRedirects(
        reply, this, m_d->check, [this] { m_d->fail(failure(HttpFailure::Kind::AddressRefused)); });
    connect(reply, &QNetworkReply::readyRead, this, [this] {
        m_d->stillAlive();
        m_d->drain();
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64) {
        m_d->stillAlive();
        // Qt's last report of a body without a length gives what arrived as the total.
        emit receiveProgress(received, announcedLength(reply));
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] { m_d->stillAlive(); });
    connect(reply, &QNetworkReply::finished, this, [this] { m_d->finished(); });
    m_d->stillAlive();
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

} // namespace desktop
