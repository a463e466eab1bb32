#include "online/claSearchForUpdates.h"
#include "app/App.h"
#include "app/Pictures.h"
#include "core/Multilingual.h"
#include "core/Version.h"
#include "core/claPreferences.h"
#include "desktop/Dialogs.h"
#include "online/Services.h"
#include "online/winUpdate.h"
#include <QCheckBox>

using Multilingual::Text;

claSearchForUpdates::claSearchForUpdates(bool showDialog)
    : ShowDialog(showDialog)
{
    Send(QStringLiteral("GET"), Address(), 60);
}

QUrl claSearchForUpdates::Address()
{
    using services::Encoded;
    const QByteArray query = "name=" + Encoded(Text("SearchForUpdatesApp"))
        + "&version=" + Encoded(QString::fromLatin1(version::Short))
        + "&language=" + Encoded(Text("SearchForUpdatesLanguage")) + "&system=linux";
    return services::ServiceAddress(services::Service::Update, QStringLiteral("/update/"), query);
}

claSearchForUpdates::Reply claSearchForUpdates::ReadReply(int httpStatus, const QByteArray& content)
{
    QString text = QString::fromUtf8(content);
    text.replace(QLatin1String("\r\n"), QLatin1String("\r"));
    text.replace(QLatin1Char('\n'), QLatin1Char('\r'));

    Reply reply;
    reply.lines = text.split(QLatin1Char('\r'));
    reply.lines.resize(5);
    if (httpStatus == 200 && text == QLatin1String("false"))
        reply.kind = Reply::Kind::NoNewVersion;
    else if (httpStatus != 200
        || (reply.lines.at(1) != QLatin1String("Update") && reply.lines.at(1) != QLatin1String("Upgrade")))
        reply.kind = Reply::Kind::Unusable;
    else
        reply.kind = Reply::Kind::NewVersion;
    return reply;
}

void claSearchForUpdates::ContentReceived(const QUrl&, int httpStatus, const QByteArray& content)
{
    const Reply reply = ReadReply(httpStatus, content);
    switch (reply.kind) {
    case Reply::Kind::NoNewVersion:
        if (ShowDialog) {
            platform::MessageRequest r;
            r.icon = platform::MessageIcon::None;
            r.message = Text("SearchForUpdatesNoNewVersion");
            r.actionButton = Text("ButtonOK");
            platform::dialogs().message(r);
        }
        return;
    case Reply::Kind::Unusable:
        if (ShowDialog) App().Error(Text("SearchForUpdatesServerError"));
        return;
    case Reply::Kind::NewVersion:
        break;
    }

    App().PlaySound(sndNewVersion());
    winUpdate& w = UpdateWindow();
    w.setWindowTitle(reply.lines.at(0));
    w.SetMessage(reply.lines.at(0),
        Multilingual::GetString(QStringLiteral("SearchForUpdates") + reply.lines.at(1)),
        // The name the file will have, not the service's: that may hold characters that turn how it reads.
        Multilingual::GetString(QStringLiteral("SearchForUpdatesFilename"),
            winUpdate::PlainFileName(reply.lines.at(3), reply.lines.at(2))));
    if (App().Preferences) w.cheCheckAtStartup->setChecked(App().Preferences->SearchForUpdates);
    w.FileName = reply.lines.at(3);
    w.DownloadUrl = reply.lines.at(2);
    w.DownloadPageUrl = reply.lines.at(4);
}

void claSearchForUpdates::Error(const QString& reason)
{
    if (ShowDialog)
        App().Error(Multilingual::GetString(QStringLiteral("SearchForUpdatesConnectionError"), reason));
}
