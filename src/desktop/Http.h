#pragma once
// HTTP for the maker's services: one object per request, and a download whose body goes straight on to
// its receiver. Both run on the main thread's event loop and never block it. Each request has a
// connection of its own that closes the moment its reply is whole, it fails, passes a limit, times out or
// is cancelled; no reply's header may be longer than 64 KiB. A request asks for the body as it is
// (Accept-Encoding: identity) and nothing is ever unpacked.
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

namespace desktop {

// Why a request got no reply.
struct HttpFailure {
    enum class Kind {
        Network, // no connection, refused, reset, TLS or certificate failure, a body cut short
        TimedOut, // our own time limit passed
        AddressRefused, // the address (or a redirect) did not pass the request's address check
        LocalFile, // the download's receiver could take no more of the body
        TooLarge, // the reply passed the request's size limit, or its header passed 64 KiB; no more was read
    };
    Kind kind = Kind::Network;
    QString detail; // the toolkit's or the system's own words; empty for TimedOut and AddressRefused
};

// Decides whether an address may be reached: the first one and every redirect.
using UrlCheck = std::function<bool(const QUrl&)>;

// One request. Exactly one of replyReceived and failed follows each send, always from the event loop
// (never from within send itself). Deleting the object aborts a request in flight; nothing is emitted.
class HttpRequest : public QObject {
    Q_OBJECT
public:
    explicit HttpRequest(QObject* parent = nullptr);
    ~HttpRequest() override;

    // Without a check any http or https address may be reached; other schemes always fail.
    void setUrlCheck(UrlCheck check);
    // The body of a POST and its content type; set before send.
    void setRequestContent(const QByteArray& body, const QString& contentType);
    // A reply longer than bytes as it comes over the connection, header and body together, fails as
    // TooLarge as soon as it passes the limit, announced or received; nothing more of it is read. 0 (the
    // default): no limit but the header's. Set before send.
    void setReplyLimit(qint64 bytes);
    // A request never goes out twice by itself, even when its connection fails after it was sent. With
    // this its body does not go on to another address either: a redirect that would send it on (307,
    // 308) fails instead. Set before send.
    void setSendOnce(bool once);
    // Starts the request and returns at once. The time limit runs from here to the end of the reply,
    // however slowly the reply trickles in. An object sends once.
    void send(const QString& method, const QUrl& url, int timeoutSeconds);

signals:
    // Every reply that carried an HTTP status, whatever the status: a 404 or 500 with its body comes
    // here, not to failed.
    void replyReceived(const QUrl& url, int status, const QByteArray& content);
    void failed(const desktop::HttpFailure& failure);

private:
    struct Private;
    std::unique_ptr<Private> m_d;
};

// Takes the body of a download chunk by chunk, in order; false, with errno set, when it can take no more.
using BodySink = std::function<bool(const char* data, qint64 size)>;

// A GET whose body goes straight on to a sink as it arrives, so that a large body never piles up in
// memory. Only the body of a 200 reaches the sink; where it goes, and what becomes of what it took when
// the download does not end well, is the caller's.
class HttpDownload : public QObject {
    Q_OBJECT
public:
    explicit HttpDownload(QObject* parent = nullptr);
    ~HttpDownload() override; // cancels a running download

    void setUrlCheck(UrlCheck check);
    // Starts the download and returns at once. Then receiveProgress any number of times and exactly one of
    // bodyReceived and failed, from the event loop. A download that receives nothing for
    // idleTimeoutSeconds fails as timed out; one whose sink refuses a chunk fails as LocalFile with the
    // system's words for the sink's errno. The body is taken as it comes, packed or not.
    void send(const QUrl& url, BodySink sink, int idleTimeoutSeconds);
    // Stops a running download: nothing more is emitted and the sink is not called again. Without a
    // running download it does nothing.
    void cancel();
    bool isRunning() const;

signals:
    // total is what the server announced, -1 when it announced no length.
    void receiveProgress(qint64 received, qint64 total);
    // Status 200: the whole body has gone into the sink. Any other status: none of it did, and none of it
    // was read.
    void bodyReceived(const QUrl& url, int status);
    void failed(const desktop::HttpFailure& failure);

private:
    struct Private;
    std::unique_ptr<Private> m_d;
};

// Whether host names this machine: localhost, 127.0.0.0/8 or ::1.
bool isLoopbackHost(const QString& host);

} // namespace desktop

Q_DECLARE_METATYPE(desktop::HttpFailure)
