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
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSysInfo>
#include <algorithm>
#include <pwd.h>
#include <unistd.h>

claProgramError::claProgramError(
    const ProgramFault& error, const QString& message, std::optional<Identity> identity)
    : Error(error)
    , Message(message)
    , m_identity(std::move(identity))
{
    Execute();
}

namespace {

// Characters that continue a name: next to one of them, a match is part of some other word.
bool continuesName(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-');
}

// A path goes on before it with these as well: "/mnt/home/al" does not hold the home "/home/al".
bool continuesPathBefore(QChar c)
{
    return continuesName(c) || c == QLatin1Char('.') || c == QLatin1Char('/') || c == QLatin1Char('~');
}

bool continuesPathAfter(QChar c)
{
    return continuesName(c) || c == QLatin1Char('.');
}

bool notSlash(QChar c)
{
    return c != QLatin1Char('/');
}

// text with every occurrence of what replaced by with, where the character before it does not pass
// joinsBefore and the one after it does not pass joinsAfter; the ends of the text are a null character.
// One pass from the front, so a replacement is never looked at again.
QString replaceStanding(const QString& text, const QString& what, const QString& with,
    bool (*joinsBefore)(QChar), bool (*joinsAfter)(QChar))
{
    if (what.isEmpty()) return text;
    QString out;
    qsizetype from = 0; // copied up to here
    qsizetype at = 0; // searched from here
    for (qsizetype pos; (pos = text.indexOf(what, at)) >= 0;) {
        const qsizetype end = pos + what.size();
        const bool stands = !joinsBefore(pos == 0 ? QChar() : text.at(pos - 1))
            && !joinsAfter(end == text.size() ? QChar() : text.at(end));
        if (!stands) {
            at = pos + 1;
            continue;
        }
        out += QStringView(text).sliced(from, pos - from);
        out += with;
        from = at = end;
    }
    out += QStringView(text).sliced(from);
    return out;
}

} // namespace

claProgramError::Identity claProgramError::CurrentIdentity()
{
    Identity identity;
    QStringList homes { QDir::homePath() };
    QString name;
    if (const passwd* account = ::getpwuid(::getuid())) {
        homes << QFile::decodeName(account->pw_dir);
        name = QFile::decodeName(account->pw_name);
    }
    for (const QString& home : std::as_const(homes)) {
        for (const QString& form : { QDir::cleanPath(home), QFileInfo(home).canonicalFilePath() })
            // The root folder as a home would turn every path into "~".
            if (form.size() > 1 && !identity.homes.contains(form)) identity.homes << form;
    }
    identity.userName = name;
    return identity;
}

QString claProgramError::Scrubbed(const QString& text, const Identity& identity)
{
    QString out = text;
    // The longest first, so that a home inside another one's folder is not cut in two.
    QStringList homes = identity.homes;
    std::sort(
        homes.begin(), homes.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& home : std::as_const(homes))
        if (home.size() > 1)
            out = replaceStanding(out, home, QStringLiteral("~"), continuesPathBefore, continuesPathAfter);
    const QString& name = identity.userName;
    if (name.size() >= 3)
        out = replaceStanding(out, name, QStringLiteral("user"), continuesName, continuesName);
    else
        out = replaceStanding(out, name, QStringLiteral("user"), notSlash, continuesPathAfter);
    return out;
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

QString claProgramError::ReportText(const ProgramFault& error, const Identity& identity)
{
    QStringList lines { error.type, error.message, QString::number(error.number) };
    lines += error.stack;
    return Scrubbed(lines.join(QLatin1Char('\n')), identity);
}

QByteArray claProgramError::ReportForm(const ProgramFault& error, const Identity& identity)
{
    using services::Encoded;
    return "stack=" + Encoded(ReportText(error, identity))
        + "&version=" + Encoded(Scrubbed(GetAppVersion(), identity)) + "&system="
        + Encoded(Scrubbed(GetOsVersion(), identity)) + "&error=" + Encoded(Scrubbed(error.type, identity));
}

QString claProgramError::ShownReport(const ProgramFault& error, const Identity& identity)
{
    return ReportText(error, identity) + QStringLiteral("\n\n") + Scrubbed(GetAppVersion(), identity)
        + QLatin1Char('\n') + Scrubbed(GetOsVersion(), identity);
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
    const Identity identity = m_identity ? *m_identity : CurrentIdentity();
    r.details = ShownReport(Error, identity);
    const QString report = ReportText(Error, identity);

    platform::beep();
    switch (platform::dialogs().message(r)) {
    case platform::MessageAnswer::Action: {
        // Nothing waits for the answer: the socket reports a failure itself and then goes.
        auto* socket = new claFeedbackSocket();
        socket->SetRequestContent(
            ReportForm(Error, identity), QStringLiteral("application/x-www-form-urlencoded"));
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
