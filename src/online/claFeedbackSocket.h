#pragma once
// Sends an error report to the maker's feedback service. The user hears of it only when it fails. A
// report goes out once: a failed connection never sends it a second time.
#include "online/claUrlConnection.h"

class claFeedbackSocket final : public claUrlConnection {
    Q_OBJECT
public:
    claFeedbackSocket();

protected:
    void ContentReceived(const QUrl& url, int httpStatus, const QByteArray& content) override;
    void Error(const QString& reason) override;

private:
    ~claFeedbackSocket() override = default;
};
