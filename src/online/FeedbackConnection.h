#pragma once
// Sends an error report to the maker's feedback service. The user hears of it only when it fails. A
// report goes out once: a failed connection never sends it a second time.
#include "online/ServiceConnection.h"

namespace online {

class FeedbackConnection final : public ServiceConnection {
    Q_OBJECT
public:
    FeedbackConnection();

protected:
    void contentReceived(const QUrl& url, int httpStatus, const QByteArray& content) override;
    void error(const QString& reason) override;

private:
    ~FeedbackConnection() override = default;
};

} // namespace online
