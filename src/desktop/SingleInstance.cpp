#include "desktop/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace desktop {

namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr int kReplyTimeoutMs = 3000;
constexpr int kPeerTimeoutMs = 10000;
// A launch waits this long for the first instance to listen: longer than a quit takes to end it.
constexpr int kHandOverMs = 20000;
constexpr int kLookAgainMs = 50;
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

// The request is the paths, each followed by a NUL byte (the one byte no path can hold, so a name with a
// line end in it arrives whole), and ends at an empty entry; or when the client closes after its last path.
bool parseRequest(const QByteArray& buffer, bool closed, QStringList* paths)
{
    qsizetype end = buffer.startsWith('\0') ? 0 : buffer.indexOf(QByteArray("\0\0", 2));
    if (end < 0) {
        if (!closed) return false;
        end = buffer.size();
    }
    paths->clear();
    for (const QByteArray& entry : buffer.left(end).split('\0')) {
        // Everything we send is absolute; anything else did not come from us.
        if (entry.startsWith('/')) *paths << QString::fromUtf8(entry);
    }
    return true;
}

QByteArray request(const QStringList& paths)
{
    QByteArray out;
    for (const QString& p : paths)
        out += p.toUtf8() + '\0';
    return out + '\0';
}

enum class HandOver { Done, NobodyListening, Failed };

HandOver handOver(const QString& path, const QStringList& paths)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kConnectTimeoutMs)) return HandOver::NobodyListening;
    socket.write(request(paths));
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(kReplyTimeoutMs)) return HandOver::Failed;
    // The acknowledgement tells a running instance apart from one that died holding the socket.
    while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(kReplyTimeoutMs)) return HandOver::Failed;
    char ack = 0;
    const bool ok = socket.getChar(&ack) && ack == kAck;
    socket.disconnectFromServer();
    return ok ? HandOver::Done : HandOver::Failed;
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
    if (m_lock >= 0) ::close(m_lock); // and the claim goes last
}

SingleInstance::Claim SingleInstance::claim()
{
    if (m_lock >= 0) return Claim::Ours;
    if (m_path.isEmpty()) return Claim::Unavailable;
    const QByteArray lockPath = QFile::encodeName(m_path + QStringLiteral(".lock"));
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Claim::Unavailable;
    int r;
    while ((r = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) { }
    if (r != 0) {
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? Claim::Others : Claim::Unavailable;
    }
    m_lock = fd;
    return Claim::Ours;
}

bool SingleInstance::sendToRunning(const QStringList& absolutePaths)
{
    if (m_path.isEmpty()) return false;
    const Claim c = claim();
    if (c == Claim::Ours) return false;
    if (c == Claim::Unavailable) return handOver(m_path, absolutePaths) == HandOver::Done;
    // The holder may be starting (not listening yet) or quitting (listening no more): look again until
    // it answers, or take its place once it has gone.
    const QDeadlineTimer deadline(kHandOverMs);
    for (;;) {
        const HandOver h = handOver(m_path, absolutePaths);
        if (h != HandOver::NobodyListening) return h == HandOver::Done;
        if (claim() == Claim::Ours || deadline.hasExpired()) return false;
        QThread::msleep(kLookAgainMs);
    }
}

bool SingleInstance::listen()
{
    if (claim() != Claim::Ours) return false;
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
                    // A peer that closes without a word (a launch that gave up) asked nothing.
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
    // Only the holder of the claim listens, so whatever socket file is there was left by a crash.
    QLocalServer::removeServer(m_path);
    return m_server->listen(m_path);
}

void SingleInstance::stopListening()
{
    if (m_server) m_server->close();
}

} // namespace desktop
