/*
 * Handles the answer to a sent error report, telling the user only of failures.
 */
#include "online/claFeedbackSocket.h"
#include "app/App.h"
#include "core/Multilingual.h"

claFeedbackSocket::claFeedbackSocket()
{
    SetSendOnce();
}

void claFeedbackSocket::ContentReceived(const QUrl&, int httpStatus, const QByteArray& content)
{
    // The literal body "success" means the report arrived.
    if (content == QByteArrayLiteral("success")) return;
    // Other bodies are reported only with a status of 1 or more.
    if (httpStatus >= 1)
        App().Error(Multilingual::GetString(
            QStringLiteral("AppInternalErrorServerError"), QString::number(httpStatus)));
}

void claFeedbackSocket::Error(const QString& reason)
{
    App().Error(Multilingual::GetString(QStringLiteral("AppInternalErrorConnectionError"), reason));
}
