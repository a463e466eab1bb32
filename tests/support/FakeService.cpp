#include "FakeService.h"
#include "TestEnv.h"

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <memory>
#include <sys/socket.h>

namespace testsupport {

namespace {

QByteArray reasonPhrase(int status)
{
    static const QHash<int, QByteArray> phrases = {
        { 200, "OK" },
        { 201, "Created" },
        { 204, "No Content" },
        { 206, "Partial Content" },
        { 301, "Moved Permanently" },
        { 302, "Found" },
        { 303, "See Other" },
        { 304, "Not Modified" },
        { 307, "Temporary Redirect" },
        { 308, "Permanent Redirect" },
        { 400, "Bad Request" },
        { 401, "Unauthorized" },
        { 403, "Forbidden" },
        { 404, "Not Found" },
        { 405, "Method Not Allowed" },
        { 409, "Conflict" },
        { 410, "Gone" },
        { 429, "Too Many Requests" },
        { 500, "Internal Server Error" },
        { 502, "Bad Gateway" },
        { 503, "Service Unavailable" },
    };
    // Clients read the status code only; any phrase will do for the rest.
    return phrases.value(status, "Status");
}

// One client connection. Requests on it are answered one after the other, as HTTP/1.1 demands.
struct Connection {
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    bool busy = false; // a reply is going out (or never will)
};

// Takes one whole request off the front of buffer; false while it is still incomplete.
bool takeRequest(QByteArray& buffer, FakeRequest* request)
{
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) return false;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    FakeRequest r;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    r.method = first.value(0);
    r.target = first.value(1);
    const qsizetype question = r.target.indexOf('?');
    r.path = question < 0 ? r.target : r.target.left(question);
    r.query = question < 0 ? QByteArray() : r.target.mid(question + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) continue;
        r.headers.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
    }
    const qint64 length = r.header("Content-Length").toLongLong();
    const qsizetype bodyStart = headEnd + 4;
    if (buffer.size() - bodyStart < length) return false;
    r.body = buffer.mid(bodyStart, length);
    buffer.remove(0, bodyStart + length);
    *request = r;
    return true;
}

} // namespace

QByteArray FakeRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return QByteArray();
}

QList<QPair<QString, QString>> decodeForm(const QByteArray& form)
{
    const auto decode = [](QByteArray piece) {
        piece.replace('+', ' ');
        return QString::fromUtf8(QByteArray::fromPercentEncoding(piece));
    };
    QList<QPair<QString, QString>> fields;
    for (const QByteArray& pair : form.split('&')) {
        if (pair.isEmpty()) continue;
        const qsizetype equals = pair.indexOf('=');
        if (equals < 0)
            fields.append({ decode(pair), QString() });
        else
            fields.append({ decode(pair.left(equals)), decode(pair.mid(equals + 1)) });
    }
    return fields;
}

// Sends raw, then rawRepeated for ever; only the pending timer holds the sender, so a connection that goes
// away takes it along.
void sendRaw(QTcpSocket* socket, const FakeReply& script)
{
    socket->write(script.raw);
    if (script.rawRepeated.isEmpty()) {
        socket->disconnectFromHost(); // goes once the bytes are out
        return;
    }
    // Without a pause, pieces of about 16 KiB, so that the loop turns no more often than it must.
    const QByteArray piece = script.chunkDelayMs > 0
        ? script.rawRepeated
        : script.rawRepeated.repeated(qMax<qsizetype>(1, 16384 / script.rawRepeated.size()));
    auto sendNext = std::make_shared<std::function<void()>>();
    const std::weak_ptr<std::function<void()>> self = sendNext;
    *sendNext = [self, socket, piece, pauseMs = script.chunkDelayMs] {
        // Only as fast as the client takes it, so the fake's own buffer stays small.
        if (socket->bytesToWrite() < 4 * piece.size()) socket->write(piece);
        QTimer::singleShot(pauseMs > 0       ? pauseMs
                : socket->bytesToWrite() > 0 ? 1
                                             : 0,
            socket, [next = self.lock()] { (*next)(); });
    };
    QTimer::singleShot(script.chunkDelayMs, socket, [sendNext] { (*sendNext)(); });
}

struct FakeService::Private {
    FakeService* q;
    std::unique_ptr<QTcpServer> server;
    bool secure = false;
    QHash<QByteArray, FakeReply> replies;
    QList<QPointer<QTcpSocket>> sockets;
    qint64 sent = 0;

    void accept();
    void serve(const std::shared_ptr<Connection>& c);
    void reply(const std::shared_ptr<Connection>& c, const FakeRequest& request);
};

void FakeService::Private::accept()
{
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        auto c = std::make_shared<Connection>();
        c->socket = socket;
        sockets.append(socket);
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this](qint64 n) { sent += n; });
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, c] { serve(c); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket] { socket->deleteLater(); });
        serve(c);
    }
}

void FakeService::Private::serve(const std::shared_ptr<Connection>& c)
{
    if (!c->socket) return;
    c->buffer += c->socket->readAll();
    if (c->busy) return; // read on once the reply before it is out
    FakeRequest request;
    if (!takeRequest(c->buffer, &request)) return;
    q->requests.append(request);
    c->busy = true;
    reply(c, request);
}

void FakeService::Private::reply(const std::shared_ptr<Connection>& c, const FakeRequest& request)
{
    FakeReply script;
    script.status = 404;
    script = replies.value(request.path, script);
    if (script.never) return;
    if (script.reset) {
        // Lingering for no time makes the close a reset (RST), as a crashing server's would be.
        const linger now { 1, 0 };
        ::setsockopt(int(c->socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now);
        c->socket->abort();
        return;
    }

    QTcpSocket* socket = c->socket;
    if (!script.raw.isEmpty() || !script.rawRepeated.isEmpty()) {
        sendRaw(socket, script);
        return;
    }
    const bool closeAfter = request.header("Connection").compare("close", Qt::CaseInsensitive) == 0;
    const QByteArray body = request.method == "HEAD" ? QByteArray() : script.body;

    const auto done = [this, c, closeAfter] {
        if (!c->socket) return;
        if (closeAfter) {
            c->socket->disconnectFromHost();
            return;
        }
        c->busy = false;
        serve(c);
    };

    const auto start = [socket, script, body, closeAfter, done] {
        QByteArray head
            = "HTTP/1.1 " + QByteArray::number(script.status) + ' ' + reasonPhrase(script.status) + "\r\n";
        for (const auto& [name, value] : script.headers)
            head += name + ": " + value + "\r\n";
        if (script.chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else
            head += "Content-Length: " + QByteArray::number(script.body.size()) + "\r\n";
        if (closeAfter) head += "Connection: close\r\n";
        head += "\r\n";

        if (script.dropAfter >= 0) {
            socket->write(head + body.left(script.dropAfter));
            socket->disconnectFromHost(); // goes once the bytes are out
            return;
        }
        if (!script.chunked) {
            socket->write(head + body);
            done();
            return;
        }
        socket->write(head);
        // Each chunk waits its pause, so the body trickles in at the pace the script asks for. Only the
        // pending timer holds the sender, so a connection that goes away takes it along.
        auto sendFrom = std::make_shared<std::function<void(qsizetype)>>();
        const std::weak_ptr<std::function<void(qsizetype)>> self = sendFrom;
        *sendFrom = [self, socket, body, script, done](qsizetype offset) {
            if (script.endless && socket->bytesToWrite() > 4 * script.chunkSize) {
                // Only as fast as the client takes it, so the fake's own buffer stays small.
                QTimer::singleShot(1, socket, [next = self.lock(), offset] { (*next)(offset); });
                return;
            }
            if (script.endless && offset >= body.size()) offset = 0;
            if (offset >= body.size()) {
                socket->write("0\r\n\r\n");
                done();
                return;
            }
            const QByteArray chunk = body.mid(offset, qMax(1, script.chunkSize));
            socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
            QTimer::singleShot(script.chunkDelayMs, socket,
                [next = self.lock(), offset, n = chunk.size()] { (*next)(offset + n); });
        };
        QTimer::singleShot(script.chunkDelayMs, socket, [sendFrom] { (*sendFrom)(0); });
    };

    if (script.delayMs > 0)
        QTimer::singleShot(script.delayMs, socket, start);
    else
        start();
}

FakeService::FakeService()
    : d(new Private)
{
    d->q = this;
    d->server = std::make_unique<QTcpServer>();
    connect(d->server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] { d->accept(); });
    d->server->listen(QHostAddress::LocalHost, 0);
}

FakeService::FakeService(const QSslConfiguration& tls)
    : d(new Private)
{
    d->q = this;
    d->secure = true;
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(tls);
    // A connection comes to accept only once its handshake is done.
    connect(server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] { d->accept(); });
    d->server = std::move(server);
    d->server->listen(QHostAddress::LocalHost, 0);
}

// The three files were made with openssl: an authority's certificate (ca.pem, its key thrown away), and
// a key and a certificate for IP address 127.0.0.1 that it signed, each valid for a hundred years.
QSslConfiguration FakeService::tlsConfiguration()
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    QFile key(QStringLiteral(KAVELIN_TLS_DIR "/service.key"));
    key.open(QIODevice::ReadOnly);
    tls.setPrivateKey(QSslKey(&key, QSsl::Rsa));
    tls.setLocalCertificateChain(QSslCertificate::fromPath(QStringLiteral(KAVELIN_TLS_DIR "/service.pem")));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return tls;
}

QList<QSslCertificate> FakeService::tlsAuthority()
{
    return QSslCertificate::fromPath(QStringLiteral(KAVELIN_TLS_DIR "/ca.pem"));
}

FakeService::~FakeService()
{
    close();
    delete d;
}

quint16 FakeService::port() const
{
    return d->server->serverPort();
}

QString FakeService::origin() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(d->secure ? "https" : "http").arg(port());
}

void FakeService::answer(const QByteArray& path, const FakeReply& reply)
{
    d->replies.insert(path, reply);
}

int FakeService::openConnections() const
{
    int open = 0;
    for (const QPointer<QTcpSocket>& socket : std::as_const(d->sockets))
        if (socket && socket->state() == QAbstractSocket::ConnectedState) ++open;
    return open;
}

qint64 FakeService::bytesSent() const
{
    return d->sent;
}

bool FakeService::waitForRequests(int n, int ms)
{
    return spinUntil([&] { return requests.size() >= n; }, ms);
}

void FakeService::close()
{
    d->server->close();
    for (const QPointer<QTcpSocket>& socket : std::as_const(d->sockets))
        if (socket) socket->abort();
    d->sockets.clear();
}

} // namespace testsupport
