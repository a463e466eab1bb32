#pragma once
// A stand-in for the maker's services on loopback: an HTTP/1.1 server on 127.0.0.1, plain or over TLS, that
// records every request and answers each path from a script (plain, slow, cut short, chunked, never, or
// bytes of the script's own). It runs on the thread that made it, driven by that thread's event loop, so a
// test spins the loop while it waits.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

class QSslCertificate;
class QSslConfiguration;
class QTcpServer;
class QTcpSocket;

namespace testsupport {

struct FakeReply {
    int status = 200;
    QByteArray body = {};
    QList<QPair<QByteArray, QByteArray>> headers = {}; // sent besides Content-Length / Transfer-Encoding
    int delayMs = 0; // wait this long before the status line goes out
    qint64 dropAfter = -1; // announce the whole length, send this many body bytes, then close
    bool chunked = false; // no Content-Length: the body goes in chunks
    int chunkDelayMs = 0; // with chunked: a pause before each chunk of chunkSize bytes
    int chunkSize = 16384;
    bool never = false; // read the request and never answer (the connection stays open)
    bool reset = false; // read the whole request, then reset the connection without a word
    bool endless = false; // with chunked: the body comes over and over, never ending
    // Sent as it is in place of the whole reply (status line, header and body); then the connection
    // closes, unless rawRepeated goes on after it.
    QByteArray raw = {};
    // After raw: sent over and over, as fast as the client takes it (with chunkDelayMs: once after each
    // pause), until the client goes.
    QByteArray rawRepeated = {};
};

struct FakeRequest {
    QByteArray method;
    QByteArray target; // as sent: path and query
    QByteArray path; // target up to "?"
    QByteArray query; // after "?", still percent-encoded
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body = {};
    QByteArray header(const QByteArray& name) const; // case-insensitive; empty when absent
};

// Decodes an application/x-www-form-urlencoded text (a query or a form body) the way a standard form
// decoder does: "+" is a blank, %XX a byte, values are UTF-8. Keys in order of appearance.
QList<QPair<QString, QString>> decodeForm(const QByteArray& form);

class FakeService : public QObject {
    Q_OBJECT
public:
    FakeService(); // listens on 127.0.0.1 at a free port
    // Speaks TLS with tls's certificate and key.
    explicit FakeService(const QSslConfiguration& tls);
    ~FakeService() override;

    quint16 port() const;
    QString origin() const; // "http://127.0.0.1:<port>", or https

    // A server configuration with the certificate of 127.0.0.1 (tests/support/tls/service.pem, by the
    // authority of ca.pem), and that authority's certificate for a client to trust.
    static QSslConfiguration tlsConfiguration();
    static QList<QSslCertificate> tlsAuthority();

    // Requests whose path is path get reply; the last reply given for a path answers every later request.
    // A path without a reply gets 404 with an empty body.
    void answer(const QByteArray& path, const FakeReply& reply);

    QList<FakeRequest> requests;
    // Spins the event loop until n requests have come in (or ms passed); answers whether they did.
    bool waitForRequests(int n, int ms = 10000);
    // Stops listening and closes every connection (later requests are refused).
    void close();
    // Connections the clients still hold open.
    int openConnections() const;
    // The bytes of every reply that went out to the system so far.
    qint64 bytesSent() const;

private:
    struct Private;
    Private* d;
};

} // namespace testsupport
