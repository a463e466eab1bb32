#include "online/ErrorReport.h"
#include "app/App.h"
#include "core/Multilingual.h"
#include "core/Runtime.h"
#include "core/Version.h"
#include "desktop/Desktop.h"
#include "desktop/Dialogs.h"
#include "online/FeedbackConnection.h"
#include "online/Services.h"
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSysInfo>
#include <algorithm>
#include <pwd.h>
#include <unistd.h>

namespace online {

ErrorReport::ErrorReport(
    const core::ProgramFault& error, const QString& message, std::optional<Identity> identity)
    : fault(error)
    , reportMessage(message)
    , m_identity(std::move(identity))
{
    execute();
}

namespace {

// Characters that continue a name: next to a letter, a match is part of some other word ("malice",
// "alicex"). Anything else ends it: a name stays the user's in "alice-old", "alice.backup", "alice_2" and
// "alice2", the way people name their copies and accounts.
bool continuesName(QChar c)
{
    return c.isLetter();
}

// A folder's name goes on with these: "/home/al" is not the home in "/home/al-old" or "/home/al2".
bool continuesPathAfter(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char('.');
}

// A path goes on before it with these as well: "/mnt/home/al" does not hold the home "/home/al".
bool continuesPathBefore(QChar c)
{
    return continuesPathAfter(c) || c == QLatin1Char('/') || c == QLatin1Char('~');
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

ErrorReport::Identity ErrorReport::currentIdentity()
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

QString ErrorReport::scrubbed(const QString& text, const Identity& identity)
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

QString ErrorReport::getAppVersion()
{
    return core::appName() + QLatin1Char(' ') + QString::fromLatin1(version::Long)
        + QStringLiteral(" (64-Bit)");
}

QString ErrorReport::getOsVersion()
{
    return QSysInfo::prettyProductName() + QStringLiteral(", ") + QSysInfo::kernelType() + QLatin1Char(' ')
        + QSysInfo::kernelVersion();
}

QString ErrorReport::reportText(const core::ProgramFault& error, const Identity& identity)
{
    QStringList lines { error.type, error.message, QString::number(error.number) };
    lines += error.stack;
    return scrubbed(lines.join(QLatin1Char('\n')), identity);
}

QByteArray ErrorReport::reportForm(const core::ProgramFault& error, const Identity& identity)
{
    using services::encoded;
    return "stack=" + encoded(reportText(error, identity))
        + "&version=" + encoded(scrubbed(getAppVersion(), identity)) + "&system="
        + encoded(scrubbed(getOsVersion(), identity)) + "&error=" + encoded(scrubbed(error.type, identity));
}

QString ErrorReport::shownReport(const core::ProgramFault& error, const Identity& identity)
{
    return reportText(error, identity) + QStringLiteral("\n\n") + scrubbed(getAppVersion(), identity)
        + QLatin1Char('\n') + scrubbed(getOsVersion(), identity);
}

void ErrorReport::run()
{
    using core::multilingual::languageText;
    desktop::MessageRequest r;
    r.icon = desktop::MessageIcon::Stop;
    r.message = reportMessage.isEmpty() ? languageText("AppInternalErrorDefaultMessage") : reportMessage;
    r.explanation = languageText("AppInternalErrorExplanation");
    r.actionButton = languageText("ButtonSend");
    r.cancelButton = languageText("ButtonIgnore");
    r.alternateButton = languageText("ButtonCopyBugReport");
    const Identity identity = m_identity ? *m_identity : currentIdentity();
    // Copy puts on the clipboard exactly what the dialog shows, which is exactly what Send posts.
    r.details = shownReport(fault, identity);

    desktop::beep();
    switch (desktop::dialogs().message(r)) {
    case desktop::MessageAnswer::Action: {
        // Nothing waits for the answer: the socket reports a failure itself and then goes.
        auto* socket = new FeedbackConnection();
        socket->setRequestContent(
            reportForm(fault, identity), QStringLiteral("application/x-www-form-urlencoded"));
        socket->send(QStringLiteral("POST"),
            services::serviceAddress(services::Service::Feedback, QStringLiteral("/feedback/")), 60);
        break;
    }
    case desktop::MessageAnswer::Alternate:
        QGuiApplication::clipboard()->setText(r.details);
        break;
    case desktop::MessageAnswer::Cancel:
    case desktop::MessageAnswer::None:
        break;
    }
}

} // namespace online
