#pragma once
// SIGTERM, SIGINT and SIGHUP become a queued call on the main thread (self-pipe).
#include <QObject>

namespace platform {

class SignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit SignalWatcher(QObject* parent = nullptr); // installs the handlers; one instance
    ~SignalWatcher() override;
signals:
    void quitRequested(int signal);
};

} // namespace platform
