#pragma once
// The base of every request to the maker's services. A connection sends one request and keeps itself
// alive until its reply or its failure has been handled, although whoever made it keeps no reference;
// then it goes. So connections are made with new and never deleted by their maker (the destructor is
// protected to keep them off the stack). They belong to the application object: one still running when
// the program ends is deleted with it and tells nothing.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

namespace desktop {
class HttpRequest;
struct HttpFailure;
} // namespace desktop

namespace online {

class ServiceConnection : public QObject {
    Q_OBJECT
public:
    // The most a service's reply may hold, header and body together as they come over the connection.
    // Every answer is a few hundred bytes; a longer one is a failed request, its rest is never read and its
    // connection closes at once.
    static constexpr qint64 MaxReplySize = 64 * 1024;

    // The body of a POST and its content type, set before Send.
    void setRequestContent(const QByteArray& body, const QString& contentType);
    // Starts the request and returns at once; contentReceived or Error follows on the main thread.
    void send(const QString& method, const QUrl& url, int timeoutSeconds);

    // The reason text of a failed request, in the user's language where it is our own.
    static QString reasonText(const desktop::HttpFailure& failure);

protected:
    ServiceConnection();
    ~ServiceConnection() override;

    // For a request the service acts on: it goes out at most once, even when the connection fails after
    // it was sent (the service may have acted on it already). Set before Send.
    void setSendOnce();

    // Every HTTP reply, whatever its status; content is the body as it came.
    virtual void contentReceived(const QUrl& url, int httpStatus, const QByteArray& content);
    // The request got no reply (no connection, refused address, time-out); reason says why.
    virtual void error(const QString& reason);

private:
    void onContentReceived(const QUrl& url, int httpStatus, const QByteArray& content);
    void onError(const desktop::HttpFailure& failure);
    // Runs a handler; what it throws goes to the error report like any unhandled exception. The
    // connection goes once control is back in the event loop.
    template <class Handler> void handle(Handler handler);

    desktop::HttpRequest* m_request = nullptr;
    bool m_handled = false;
};

} // namespace online
