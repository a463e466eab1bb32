#include "desktop/Http.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <utility>

namespace desktop {

namespace {

// The most read off a connection at a time; its socket holds no more than this either.
constexpr qint64 ReadChunkBytes = 256 * 1024;
// The most a reply's header may hold: its status line and fields, any interim reply before it, and the
// trailer of a chunked body. A service's header is a few hundred bytes, a download's hardly more. One
// line of a chunked body's framing is held to the same.
constexpr qint64 MaxHeaderBytes = 64 * 1024;
// Every address on the way passes the caller's check; this only ends a loop.
constexpr int MaxRedirects = 50;

void registerTypes()
{
    static const int registered = qRegisterMetaType<desktop::HttpFailure>();
    Q_UNUSED(registered);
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

HttpFailure networkFailure(const QString& detail)
{
    return failure(HttpFailure::Kind::Network, detail);
}

bool mayReach(const UrlCheck& check, const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
    return !check || check(url);
}

bool isSecure(const QUrl& url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

QString endedEarly()
{
    return QStringLiteral("The connection ended before the whole reply had arrived.");
}

QString notHttp()
{
    return QStringLiteral("The reply is not a well-formed HTTP reply.");
}

// A length of the body, a chunk size: digits of base only, and few enough that the value cannot
// overflow. -1 when the text is anything else.
qint64 readNumber(const QByteArray& text, int base)
{
    const QByteArray digits = text.trimmed();
    if (digits.isEmpty() || digits.size() > 15) return -1;
    for (const char c : digits) {
        const bool digit
            = (c >= '0' && c <= '9') || (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        if (!digit) return -1;
    }
    return digits.toLongLong(nullptr, base);
}

// Where an exchange delivers its reply, always from the event loop. After ended or failed nothing more
// comes. A receiver may cancel the exchange from within any call.
class ExchangeReceiver {
public:
    virtual ~ExchangeReceiver() = default;
    // The header of the reply that ends the exchange, after any redirects: its status and the length of
    // the body it announced, or -1.
    virtual void headArrived(int, qint64) { }
    // A piece of that reply's body, in order. False when the receiver took no more; it has then cancelled
    // the exchange.
    virtual bool bodyArrived(const char* data, qint64 size) = 0;
    virtual void ended(int status) = 0;
    virtual void failed(const HttpFailure& failure) = 0;
};

// What an exchange sends, and how much of a reply it may read.
struct ExchangeRequest {
    QByteArray method = "GET";
    QUrl url;
    QByteArray body = {};
    QString contentType = {};
    bool hasBody = false;
    bool sendOnce = false;
    UrlCheck check = {};
    qint64 replyLimit = 0; // the whole reply as it comes; 0: none but the header's
};

// One request and its reply, over a connection of its own (one for each redirect) that closes the moment
// the exchange ends, fails or is cancelled; then the exchange goes. The reply is read here, on the main
// thread, within bounds. Qt's own network access reads a reply's header on a thread of its own, a byte at
// a time and without any limit, and while a server keeps sending that thread never gets back to its
// event loop: the header grows for as long as the server likes, an abort never reaches the connection,
// and the program's quit waits seconds for that thread.
class Exchange : public QObject {
public:
    Exchange(ExchangeReceiver* receiver, ExchangeRequest request);
    // Connects and returns at once; everything after comes from the event loop.
    void start();
    // Nothing more reaches the receiver, the connection closes at once, and the exchange goes.
    void cancel();

private:
    enum class Stage { StatusLine, Fields, Body, ChunkSize, ChunkData, ChunkEnd, Trailer };
    enum class Framing { None, Length, Chunked, UntilClose };

    void connectToServer();
    void sendRequest();
    void onReadable();
    void onClosed();
    void onSocketError(QAbstractSocket::SocketError error);
    // Each of these is false when the exchange has stopped reading the current connection: it ended,
    // failed, was cancelled or went on to a redirect's address.
    bool take(const char* data, qint64 size);
    bool takeLine(const char*& data, qint64& size);
    bool lineDone(const QByteArray& line);
    bool headDone();
    bool redirect(const QByteArray& location);
    void addField(const QByteArray& line);
    QByteArray field(const char* name) const;
    void end();
    void fail(const HttpFailure& failure);
    void closeConnection();

    ExchangeReceiver* m_receiver;
    ExchangeRequest m_request;
    int m_redirects = 0;
    QAbstractSocket* m_socket = nullptr;
    QByteArray m_piece; // what was last read off the connection
    // The reply on the current connection.
    Stage m_stage = Stage::StatusLine;
    QByteArray m_line; // the line being read, without its end yet
    qint64 m_headBytes = 0;
    qint64 m_replyBytes = 0;
    int m_status = 0;
    QList<QPair<QByteArray, QByteArray>> m_fields; // names in lower case
    Framing m_framing = Framing::None;
    qint64 m_remaining = 0; // of the body with a length, or of the current chunk
};

Exchange::Exchange(ExchangeReceiver* receiver, ExchangeRequest request)
    // The application object holds it, so that one cancelled as the program ends still goes.
    : QObject(QCoreApplication::instance())
    , m_receiver(receiver)
    , m_request(std::move(request))
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
}

void Exchange::start()
{
    // A connection may fail at once; the caller hears of it only from the event loop.
    QMetaObject::invokeMethod(
        this, [this] { connectToServer(); }, Qt::QueuedConnection);
}

void Exchange::cancel()
{
    m_receiver = nullptr;
    closeConnection();
    deleteLater();
}

void Exchange::connectToServer()
{
    if (!m_receiver) return;
    m_stage = Stage::StatusLine;
    m_line.clear();
    m_headBytes = 0;
    m_replyBytes = 0;
    m_fields.clear();

    const QUrl& url = m_request.url;
    QSslSocket* secure = nullptr;
    if (isSecure(url)) {
        if (!QSslSocket::supportsSsl()) {
            fail(networkFailure(QStringLiteral("Secure connections are not available on this system.")));
            return;
        }
        // Qt's default configuration: the peer's certificate must lead to a trusted authority and name
        // the host.
        secure = new QSslSocket(this);
        m_socket = secure;
        connect(secure, &QSslSocket::encrypted, this, [this] { sendRequest(); });
    } else {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QAbstractSocket::connected, this, [this] { sendRequest(); });
    }
    m_socket->setReadBufferSize(ReadChunkBytes);
    connect(m_socket, &QAbstractSocket::readyRead, this, [this] { onReadable(); });
    connect(m_socket, &QAbstractSocket::disconnected, this, [this] { onClosed(); });
    connect(m_socket, &QAbstractSocket::errorOccurred, this,
        [this](QAbstractSocket::SocketError error) { onSocketError(error); });
    if (secure)
        secure->connectToHostEncrypted(url.host(), quint16(url.port(443)));
    else
        m_socket->connectToHost(url.host(), quint16(url.port(80)));
}

void Exchange::sendRequest()
{
    const QUrl& url = m_request.url;
    QByteArray target = url.toEncoded(
        QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment | QUrl::NormalizePathSegments);
    if (!target.startsWith('/')) target.prepend('/');
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) host = '[' + host + ']';
    const int defaultPort = isSecure(url) ? 443 : 80;
    if (url.port(defaultPort) != defaultPort) host += ':' + QByteArray::number(url.port());

    QByteArray head = m_request.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    if (m_request.hasBody || m_request.method == "POST" || m_request.method == "PUT")
        head += "Content-Length: " + QByteArray::number(m_request.body.size()) + "\r\n";
    if (m_request.hasBody && !m_request.contentType.isEmpty())
        head += "Content-Type: " + m_request.contentType.toLatin1() + "\r\n";
    // The body as it is: unpacked, a small packed reply could be far longer than the limit that was read,
    // and a download is the file as the server keeps it. The agent is the one the services have always
    // been told.
    head += "Accept-Encoding: identity\r\nConnection: close\r\nUser-Agent: Mozilla/5.0\r\n\r\n";
    m_socket->write(head + m_request.body);
}

void Exchange::onReadable()
{
    const qint64 limit = m_request.replyLimit;
    while (m_receiver && m_socket && m_socket->bytesAvailable() > 0) {
        // No further than one byte past the limit: that byte is enough to know the reply is too long.
        qint64 want = qMin(ReadChunkBytes, m_socket->bytesAvailable());
        if (limit > 0) want = qMin(want, limit + 1 - m_replyBytes);
        m_piece.resize(want);
        const qint64 got = m_socket->read(m_piece.data(), want);
        if (got <= 0) return;
        m_replyBytes += got;
        if (!take(m_piece.constData(), got)) return;
        if (limit > 0 && m_replyBytes > limit) {
            fail(failure(HttpFailure::Kind::TooLarge));
            return;
        }
    }
}

void Exchange::onClosed()
{
    if (!m_receiver || !m_socket) return;
    // What the socket still holds came before the close.
    onReadable();
    if (!m_receiver || !m_socket) return;
    if (m_stage == Stage::Body && m_framing == Framing::UntilClose)
        end();
    else
        fail(networkFailure(endedEarly()));
}

void Exchange::onSocketError(QAbstractSocket::SocketError error)
{
    if (!m_receiver || !m_socket) return;
    if (error == QAbstractSocket::RemoteHostClosedError)
        onClosed();
    else
        fail(networkFailure(m_socket->errorString()));
}

bool Exchange::take(const char* data, qint64 size)
{
    while (size > 0) {
        if (m_stage != Stage::Body && m_stage != Stage::ChunkData) {
            if (!takeLine(data, size)) return false;
            continue;
        }
        const qint64 n = m_framing == Framing::UntilClose ? size : qMin(size, m_remaining);
        if (!m_receiver->bodyArrived(data, n) || !m_receiver) return false;
        data += n;
        size -= n;
        if (m_framing == Framing::UntilClose) continue;
        m_remaining -= n;
        if (m_remaining > 0) continue;
        if (m_stage == Stage::Body) {
            end();
            return false;
        }
        m_stage = Stage::ChunkEnd;
    }
    return true;
}

// Adds to the line being read, up to its end, and goes on with it once it is whole.
bool Exchange::takeLine(const char*& data, qint64& size)
{
    const char* lineEnd = static_cast<const char*>(std::memchr(data, '\n', size_t(size)));
    const qint64 n = lineEnd ? lineEnd - data + 1 : size;
    const bool inHead = m_stage == Stage::StatusLine || m_stage == Stage::Fields || m_stage == Stage::Trailer;
    if (inHead) m_headBytes += n;
    if ((inHead ? m_headBytes : m_line.size() + n) > MaxHeaderBytes) {
        fail(failure(HttpFailure::Kind::TooLarge));
        return false;
    }
    m_line.append(data, n);
    data += n;
    size -= n;
    if (!lineEnd) return true;
    m_line.chop(1);
    if (m_line.endsWith('\r')) m_line.chop(1);
    return lineDone(std::exchange(m_line, QByteArray()));
}

bool Exchange::lineDone(const QByteArray& line)
{
    switch (m_stage) {
    case Stage::StatusLine: {
        if (line.isEmpty()) return true; // line ends before a reply count for nothing
        // "HTTP/1.1 200 OK": the version, the status of three digits, and any reason after a blank.
        const qsizetype blank = line.indexOf(' ');
        const QByteArray code = blank < 0 ? QByteArray() : line.mid(blank + 1, 3);
        const qsizetype after = blank + 4;
        if (!line.startsWith("HTTP/") || code.size() != 3 || readNumber(code, 10) < 100
            || (line.size() > after && line.at(after) != ' ')) {
            fail(networkFailure(notHttp()));
            return false;
        }
        m_status = int(readNumber(code, 10));
        m_fields.clear();
        m_stage = Stage::Fields;
        return true;
    }
    case Stage::Fields:
        if (line.isEmpty()) return headDone();
        addField(line);
        return true;
    case Stage::ChunkSize: {
        const qsizetype extension = line.indexOf(';');
        const qint64 chunk = readNumber(extension < 0 ? line : line.left(extension), 16);
        if (chunk < 0) {
            fail(networkFailure(notHttp()));
            return false;
        }
        m_remaining = chunk;
        m_stage = chunk == 0 ? Stage::Trailer : Stage::ChunkData;
        return true;
    }
    case Stage::ChunkEnd:
        if (!line.isEmpty()) {
            fail(networkFailure(notHttp()));
            return false;
        }
        m_stage = Stage::ChunkSize;
        return true;
    case Stage::Trailer:
        if (!line.isEmpty()) return true; // the trailer's fields mean nothing here
        end();
        return false;
    case Stage::Body:
    case Stage::ChunkData:
        break;
    }
    return true;
}

void Exchange::addField(const QByteArray& line)
{
    // A line that starts with a blank goes on with the field before it.
    if ((line.front() == ' ' || line.front() == '\t') && !m_fields.isEmpty()) {
        m_fields.last().second += ' ' + line.trimmed();
        return;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) return; // no field at all
    m_fields.append({ line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed() });
}

// The field's value; a field given more than once has its values joined as one list.
QByteArray Exchange::field(const char* name) const
{
    QByteArray value;
    for (const auto& [key, each] : m_fields) {
        if (key != name) continue;
        if (!value.isEmpty()) value += ", ";
        value += each;
    }
    return value;
}

bool Exchange::headDone()
{
    if (m_status < 200) {
        // An interim reply (100 Continue, 103 Early Hints); the real one follows on the same connection.
        m_stage = Stage::StatusLine;
        return true;
    }
    const QByteArray location = field("location");
    const bool redirected
        = m_status == 301 || m_status == 302 || m_status == 303 || m_status == 307 || m_status == 308;
    if (redirected && !location.isEmpty()) return redirect(location);

    qint64 announced = -1;
    const QByteArray coding = field("transfer-encoding").toLower();
    const QByteArray lengths = field("content-length");
    if (m_request.method == "HEAD" || m_status == 204 || m_status == 304) {
        m_framing = Framing::None;
    } else if (!coding.isEmpty()) {
        m_framing = coding.trimmed().endsWith("chunked") ? Framing::Chunked : Framing::UntilClose;
    } else if (!lengths.isEmpty()) {
        // A length given twice must be the same both times.
        for (const QByteArray& each : lengths.split(',')) {
            const qint64 length = readNumber(each, 10);
            if (length < 0 || (announced >= 0 && length != announced)) {
                fail(networkFailure(notHttp()));
                return false;
            }
            announced = length;
        }
        m_framing = Framing::Length;
        m_remaining = announced;
        const qint64 limit = m_request.replyLimit;
        if (limit > 0 && m_headBytes + announced > limit) {
            fail(failure(HttpFailure::Kind::TooLarge));
            return false;
        }
    } else {
        m_framing = Framing::UntilClose;
    }

    m_receiver->headArrived(m_status, announced);
    if (!m_receiver) return false;
    if (m_framing == Framing::None || (m_framing == Framing::Length && m_remaining == 0)) {
        end();
        return false;
    }
    m_stage = m_framing == Framing::Chunked ? Stage::ChunkSize : Stage::Body;
    return true;
}

bool Exchange::redirect(const QByteArray& location)
{
    const QUrl target = m_request.url.resolved(QUrl::fromEncoded(location));
    // From a secure address to a plain one is never followed, whatever the check says.
    if (!mayReach(m_request.check, target) || (isSecure(m_request.url) && !isSecure(target))) {
        fail(failure(HttpFailure::Kind::AddressRefused));
        return false;
    }
    if (++m_redirects > MaxRedirects) {
        fail(networkFailure(QStringLiteral("The request was sent on to another address too many times.")));
        return false;
    }
    // 303, and 301 or 302 after a POST, ask for the new address without the body; the others send it on.
    if (m_status == 303 || ((m_status == 301 || m_status == 302) && m_request.method == "POST")) {
        if (m_request.method != "HEAD") m_request.method = "GET";
        m_request.body.clear();
        m_request.contentType.clear();
        m_request.hasBody = false;
    } else if (m_request.hasBody && m_request.sendOnce) {
        fail(networkFailure(QStringLiteral("The service sent the request on to another address.")));
        return false;
    }
    closeConnection();
    m_request.url = target;
    connectToServer();
    return false;
}

void Exchange::end()
{
    ExchangeReceiver* receiver = std::exchange(m_receiver, nullptr);
    const int status = m_status;
    closeConnection();
    deleteLater();
    receiver->ended(status); // last: the receiver may go
}

void Exchange::fail(const HttpFailure& failure)
{
    ExchangeReceiver* receiver = std::exchange(m_receiver, nullptr);
    closeConnection();
    deleteLater();
    if (receiver) receiver->failed(failure); // last: the receiver may go
}

void Exchange::closeConnection()
{
    if (!m_socket) return;
    QAbstractSocket* socket = std::exchange(m_socket, nullptr);
    socket->disconnect(this);
    // At once, whatever the server still sends; the object itself may be inside one of its signals.
    socket->abort();
    socket->deleteLater();
}

} // namespace

// --- HttpRequest ---------------------------------------------------------------------------------------

struct HttpRequest::Private : ExchangeReceiver {
    HttpRequest* q = nullptr;
    ExchangeRequest request;
    bool sent = false;
    QUrl url;
    QPointer<Exchange> exchange;
    QByteArray content; // what has arrived of the body so far
    QTimer limit;

    bool bodyArrived(const char* data, qint64 size) override
    {
        content.append(data, size);
        return true;
    }
    void ended(int status) override
    {
        limit.stop();
        exchange.clear();
        emit q->replyReceived(
            url, status, std::exchange(content, QByteArray())); // last: the receiver may delete us
    }
    void failed(const HttpFailure& f) override
    {
        limit.stop();
        exchange.clear();
        content.clear();
        emit q->failed(f); // last: the receiver may delete us
    }
    void cancel()
    {
        if (exchange) exchange->cancel();
        exchange.clear();
    }
};

HttpRequest::HttpRequest(QObject* parent)
    : QObject(parent)
    , m_d(std::make_unique<Private>())
{
    registerTypes();
    m_d->q = this;
    m_d->limit.setSingleShot(true);
    connect(&m_d->limit, &QTimer::timeout, this, [this] {
        m_d->cancel();
        m_d->failed(failure(HttpFailure::Kind::TimedOut));
    });
}

HttpRequest::~HttpRequest()
{
    m_d->cancel();
}

void HttpRequest::setUrlCheck(UrlCheck check)
{
    m_d->request.check = std::move(check);
}

void HttpRequest::setRequestContent(const QByteArray& body, const QString& contentType)
{
    m_d->request.body = body;
    m_d->request.contentType = contentType;
    m_d->request.hasBody = true;
}

void HttpRequest::setReplyLimit(qint64 bytes)
{
    m_d->request.replyLimit = qMax<qint64>(0, bytes);
}

void HttpRequest::setSendOnce(bool once)
{
    m_d->request.sendOnce = once;
}

void HttpRequest::send(const QString& method, const QUrl& url, int timeoutSeconds)
{
    if (m_d->sent) {
        qWarning("HttpRequest: an object sends only once");
        return;
    }
    m_d->sent = true;
    m_d->url = url;

    if (!mayReach(m_d->request.check, url)) {
        // From the event loop, so that the caller can finish wiring up after send.
        QTimer::singleShot(0, this, [this] { emit failed(failure(HttpFailure::Kind::AddressRefused)); });
        return;
    }
    ExchangeRequest request = m_d->request;
    request.method = method.toLatin1();
    request.url = url;
    m_d->exchange = new Exchange(m_d.get(), std::move(request));
    m_d->exchange->start();
    // No limit at all for a caller that asks for none.
    if (timeoutSeconds > 0) m_d->limit.start(timeoutSeconds * 1000);
}

// --- HttpDownload --------------------------------------------------------------------------------------

struct HttpDownload::Private : ExchangeReceiver {
    HttpDownload* q = nullptr;
    UrlCheck check;
    QUrl url;
    QPointer<Exchange> exchange;
    QTimer idle;
    int idleMs = 0;
    BodySink sink;
    qint64 written = 0;
    qint64 total = -1;
    bool running = false;
    quint64 round = 0; // tells a deferred failure whether its download is still the current one

    void stop()
    {
        ++round;
        idle.stop();
        if (exchange) exchange->cancel();
        exchange.clear();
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

    // A header that trickles in does not count as alive: the whole of it must come within the time.
    void headArrived(int status, qint64 announced) override
    {
        stillAlive();
        // Only a 200 carries the file; nothing of any other reply is wanted.
        if (status != 200) {
            ended(status);
            return;
        }
        total = announced;
        emit q->receiveProgress(0, total);
    }
    bool bodyArrived(const char* data, qint64 size) override
    {
        stillAlive();
        if (!sink(data, size)) {
            fail(localFileFailure(errno));
            return false;
        }
        written += size;
        emit q->receiveProgress(written, total);
        return true;
    }
    void ended(int status) override
    {
        stop();
        emit q->bodyReceived(url, status); // last: the receiver may delete us
    }
    void failed(const HttpFailure& f) override { fail(f); }
};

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
    m_d->total = -1;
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

    ExchangeRequest request;
    request.url = url;
    request.check = m_d->check;
    m_d->exchange = new Exchange(m_d.get(), std::move(request));
    m_d->exchange->start();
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
