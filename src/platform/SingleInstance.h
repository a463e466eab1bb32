#pragma once
// One running program per user: a local socket in $XDG_RUNTIME_DIR that accepts only peers of our uid.
#include <QObject>
#include <QStringList>

class QLocalServer;

namespace platform {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // socketName: a plain file name placed inside $XDG_RUNTIME_DIR (or a private 0700 folder in the
    // temporary folder when that is unset).
    explicit SingleInstance(const QString& socketName, QObject* parent = nullptr);
    ~SingleInstance() override;
    // Sends the files to a running instance; true when one took them (this process should then exit).
    bool sendToRunning(const QStringList& absolutePaths);
    // Starts listening; false when the socket cannot be made.
    bool listen();
    QString socketPath() const { return m_path; }
signals:
    // A second launch handed these files over (empty list: launched without files).
    void filesReceived(const QStringList& absolutePaths);
private:
    QString m_path;
    QLocalServer* m_server = nullptr;
};

} // namespace platform
