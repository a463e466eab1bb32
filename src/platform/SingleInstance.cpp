#include "SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr int kReplyTimeoutMs = 3000;
constexpr int kPeerTimeoutMs = 10000;
constexpr qsizetype kMaxRequest = 16 * 1024 * 1024;
constexpr char kAck = '\x06';

// Without $XDG_RUNTIME_DIR the socket goes into a folder of our own in the shared temporary folder. It
// is used only when it is a real folder that we own and nobody else may enter: otherwise another user
// could stand in for the running instance and receive our file names.
QString privateFallbackFolder()
{
    const QString folder = QDir::tempPath() + QStringLiteral("/kavelin-") + QString::number(::getuid());
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return QString();
    struct stat st;
    if (::lstat(native.constData(), &st) != 0) return QString();
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 07777) != 0700) return QString();
    return folder;
}

QString socketPathFor(const QString& socketName)
{
    if (socketName.isEmpty() || socketName.contains(QLatin1Char('/'))) return QString();
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) folder = privateFallbackFolder();
    if (folder.isEmpty()) return QString();
    return QDir::cleanPath(folder) + QLatin1Char('/') + socketName;
}

bool peerIsUs(QLocalSocket* socket)
{
    struct ucred cred { };
    socklen_t len = sizeof cred;
    const int fd = int(socket->socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    return cred.uid == ::getuid();
}

// The request ends at an empty line, or when the client closes after its last line.
bool parseRequest(const QByteArray& buffer, bool closed, QStringList* paths)
{
    qsizetype end = buffer.startsWith('\n') ? 0 : buffer.indexOf("\n\n");
    if (end < 0) {
        if (!closed) return false;
        end = buffer.size();
    }
    paths->clear();
    for (const QByteArray& line : buffer.left(end).split('\n')) {
        // Everything we send is absolute; anything else did not come from us.
        if (line.startsWith('/')) *paths << QString::fromUtf8(line);
    }
    return true;
}

} // namespace

SingleInstance::SingleInstance(const QString& socketName, QObject* parent)
    : QObject(parent)
    , m_path(socketPathFor(socketName))
{
}

SingleInstance::~SingleInstance()
{
    if (m_server) m_server->close(); // removes the socket file
}

bool SingleInstance::sendToRunning(const QStringList& absolutePaths)
{
    if (m_path.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(kConnectTimeoutMs)) return false;

    QByteArray request;
    for (const QString& p : absolutePaths)
        request += p.toUtf8() + '\n';
    request += '\n';
    socket.write(request);
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(kReplyTimeoutMs)) return false;
    // The acknowledgement tells a running instance apart from one that died holding the socket.
    while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(kReplyTimeoutMs)) return false;
    char ack = 0;
    const bool ok = socket.getChar(&ack) && ack == kAck;
    socket.disconnectFromServer();
    return ok;
}

bool SingleInstance::listen()
{
    if (m_path.isEmpty()) return false;
    if (m_server && m_server->isListening()) return true;
    if (!m_server) {
        m_server = new QLocalServer(this);
        connect(m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* socket = m_server->nextPendingConnection()) {
                if (!peerIsUs(socket)) {
                    socket->abort();
                    socket->deleteLater();
                    continue;
                }
                auto buffer = std::make_shared<QByteArray>();
                auto done = std::make_shared<bool>(false);
                auto serve = [this, socket, buffer, done](bool closed) {
                    if (*done) return;
                    *buffer += socket->readAll();
                    QStringList paths;
                    if (buffer->size() > kMaxRequest) {
                        *done = true;
                        socket->abort();
                        return;
                    }
                    // A peer that closes without a word (a probe of a starting instance) asked nothing.
                    if (closed && buffer->isEmpty()) return;
                    if (!parseRequest(*buffer, closed, &paths)) return;
                    *done = true;
                    if (!closed) {
                        socket->putChar(kAck);
                        socket->flush();
                        socket->disconnectFromServer();
                    }
                    emit filesReceived(paths);
                };
                connect(socket, &QLocalSocket::readyRead, socket, [serve] { serve(false); });
                connect(socket, &QLocalSocket::disconnected, socket, [serve, socket] {
                    serve(true);
                    socket->deleteLater();
                });
                // A client that connects and then says nothing must not hold a connection for ever.
                QTimer::singleShot(kPeerTimeoutMs, socket, [socket] { socket->abort(); });
                if (socket->bytesAvailable() > 0) serve(false);
            }
        });
    }
    if (m_server->listen(m_path)) return true;
    if (m_server->serverError() != QAbstractSocket::AddressInUseError) return false;

    // Something has the name. Only when nobody answers on it is it left over from a crash.
    {
        QLocalSocket probe;
        probe.connectToServer(m_path);
        if (probe.waitForConnected(kConnectTimeoutMs)) {
            probe.abort();
            return false;
        }
    }
    QLocalServer::removeServer(m_path);
    return m_server->listen(m_path);
}

} // namespace platform
