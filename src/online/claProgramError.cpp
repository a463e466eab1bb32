#include "online/claProgramError.h"
#include "app/App.h"
#include "core/Multilingual.h"
#include "core/Runtime.h"
#include "core/Version.h"
#include "desktop/Desktop.h"
#include "desktop/Dialogs.h"
#include "online/Services.h"
#include "online/claFeedbackSocket.h"
#include <QClipboard>
#include <QGuiApplication>
#include <QSysInfo>

claProgramError::claProgramError(const ProgramFault& error, const QString& message)
    : Error(error)
    , Message(message)
{
    Execute();
}

QString claProgramError::GetAppVersion()
{
    return core::appName() + QLatin1Char(' ') + QString::fromLatin1(version::Long)
        + QStringLiteral(" (64-Bit)");
}

QString claProgramError::GetOsVersion()
{
    return QSysInfo::prettyProductName() + QStringLiteral(", ") + QSysInfo::kernelType() + QLatin1Char(' ')
        + QSysInfo::kernelVersion();
}

QString claProgramError::ReportText(const ProgramFault& error)
{
    QStringList lines { error.type, error.message, QString::number(error.number) };
    lines += error.stack;
    return lines.join(QLatin1Char('\n'));
}

QByteArray claProgramError::ReportForm(const ProgramFault& error)
{
    using services::Encoded;
    return "stack=" + Encoded(ReportText(error)) + "&version=" + Encoded(GetAppVersion())
        + "&system=" + Encoded(GetOsVersion()) + "&error=" + Encoded(error.type);
}

void claProgramError::Run()
{
    using Multilingual::Text;
    platform::MessageRequest r;
    r.icon = platform::MessageIcon::Stop;
    r.message = Message.isEmpty() ? Text("AppInternalErrorDefaultMessage") : Message;
    r.explanation = Text("AppInternalErrorExplanation");
    r.actionButton = Text("ButtonSend");
    r.cancelButton = Text("ButtonIgnore");
    r.alternateButton = Text("ButtonCopyBugReport");
    const QString report = ReportText(Error);

    platform::beep();
    switch (platform::dialogs().message(r)) {
    case platform::MessageAnswer::Action: {
        // Nothing waits for the answer: the socket reports a failure itself and then goes.
        auto* socket = new claFeedbackSocket();
        socket->SetRequestContent(ReportForm(Error), QStringLiteral("application/x-www-form-urlencoded"));
        socket->Send(QStringLiteral("POST"),
            services::ServiceAddress(services::Service::Feedback, QStringLiteral("/feedback/")), 60);
        break;
    }
    case platform::MessageAnswer::Alternate:
        QGuiApplication::clipboard()->setText(report);
        break;
    case platform::MessageAnswer::Cancel:
    case platform::MessageAnswer::None:
        break;
    }
}
