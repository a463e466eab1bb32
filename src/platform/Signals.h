#pragma once
// SIGTERM, SIGINT and SIGHUP become a queued call on the main thread (self-pipe). SIGINT or SIGHUP ignored
// when the watcher is made stays ignored (nohup, a command started in the background); SIGTERM is always
// heard.
#include <QObject>

namespace platform {

class SignalWatcher : public QObject {
    Q_OBJECT
public:
    // Installs the handlers (of SIGINT and SIGHUP only when not ignored at that moment); one instance.
    explicit SignalWatcher(QObject* parent = nullptr);
    // Gives the signals it took over back what they did before.
    ~SignalWatcher() override;
signals:
    void quitRequested(int signal);
};

} // namespace platform
