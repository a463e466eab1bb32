/*
 * Handles the feedback service's answer to a sent report: a body of exactly "success" passes
 * silently, and any other reply or a failed connection becomes an error message to the user.
 */
#include "online/FeedbackConnection.h"
#include "app/App.h"
#include "core/Multilingual.h"

namespace online {

FeedbackConnection::FeedbackConnection()
{
    setSendOnce();
}

void FeedbackConnection::contentReceived(const QUrl&, int httpStatus, const QByteArray& content)
{
    if (content == QByteArrayLiteral("success")) return;
    // A reply whose status is below 1 is dropped without a message.
    if (httpStatus >= 1)
        app::kavelinApp().error(core::multilingual::getString(
            QStringLiteral("AppInternalErrorServerError"), QString::number(httpStatus)));
}

void FeedbackConnection::error(const QString& reason)
{
    app::kavelinApp().error(
        core::multilingual::getString(QStringLiteral("AppInternalErrorConnectionError"), reason));
}

} // namespace online
