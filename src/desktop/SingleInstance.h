#pragma once
// One running program per user: a local socket in $XDG_RUNTIME_DIR that accepts only peers of our uid.
#include <QObject>
#include <QStringList>

class QLocalServer;

namespace desktop {

// The first instance is the one that holds an exclusive lock (flock) on "<socket>.lock" beside the
// socket, taken before it listens and kept for its whole run; the kernel lets go of it when the process
// ends, however it ends. So of two launches at the same moment exactly one becomes the first, and a socket
// file found by the lock's holder can only be left over from a crash.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // socketName: a plain file name placed inside $XDG_RUNTIME_DIR (or a private 0700 folder in the
    // temporary folder when that is unset).
    explicit SingleInstance(const QString& socketName, QObject* parent = nullptr);
    ~SingleInstance() override;
    // Takes the claim of the first instance when nobody holds it (false: this process is the first and
    // should listen). Otherwise sends the files to the instance that holds it, waiting a bounded time for
    // one that is still starting or ending; true when it took them (this process should then exit).
    bool sendToRunning(const QStringList& absolutePaths);
    // Takes the claim when not yet held and starts listening; false when another instance holds the claim
    // or the socket cannot be made.
    bool listen();
    // Stops taking files (a quit has begun) but keeps the claim: a launch meanwhile waits for this
    // process to end and then runs as the first instance itself.
    void stopListening();
    QString socketPath() const { return m_path; }
signals:
    // A second launch handed these files over (empty list: launched without files).
    void filesReceived(const QStringList& absolutePaths);

private:
    enum class Claim { Ours, Others, Unavailable };
    Claim claim();

    QString m_path;
    QLocalServer* m_server = nullptr;
    int m_lock = -1;
};

} // namespace desktop
