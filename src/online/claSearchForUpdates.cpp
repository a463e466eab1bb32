/*
 * Asks the update service whether a newer version exists and, when one does, fills the update
 * window with the offer. The constructor sends the request at once; the connection base then
 * delivers either ContentReceived or Error. ReadReply turns the body into five lines and a
 * verdict, and ContentReceived acts on that verdict. ShowDialog only decides whether "no new
 * version" and failures are reported; a new version is shown either way.
 */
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
    // ShowDialog is set in the initializer list before the request leaves, so the answer handlers
    // can read it; the wait is 60 seconds.
    Send(QStringLiteral("GET"), Address(), 60);
}

QUrl claSearchForUpdates::Address()
{
    using services::Encoded;
    // Each value goes through services::Encoded before it is joined with '&'; the system is fixed
    // to linux.
    const QByteArray query = "name=" + Encoded(Text("SearchForUpdatesApp"))
        + "&version=" + Encoded(QString::fromLatin1(version::Short))
        + "&language=" + Encoded(Text("SearchForUpdatesLanguage")) + "&system=linux";
    return services::ServiceAddress(services::Service::Update, QStringLiteral("/update/"), query);
}

claSearchForUpdates::Reply claSearchForUpdates::ReadReply(int httpStatus, const QByteArray& content)
{
    // Only the first five lines mean anything, so nothing after them is looked at: the work is bounded
    // by those lines, however many line ends follow. "\r\n", "\r" and "\n" each end a line.
    const qsizetype size = content.size();
    const char* text = content.constData();
    Reply reply;
    qsizetype start = 0;
    bool oneLine = true; // no line end in the whole text
    // Trace of "a\r\nb": "a" ends at the '\r', the '\n' is skipped and the next start is 3; "b"
    // runs to the end, start becomes 5, past the size 4, so three empty lines fill the five.
    while (reply.lines.size() < 5) {
        if (start > size) { // the text ended with the line before
            reply.lines.append(QString());
            continue;
        }
        qsizetype end = start;
        while (end < size && text[end] != '\r' && text[end] != '\n')
            ++end;
        reply.lines.append(QString::fromUtf8(text + start, end - start));
        if (end < size) oneLine = false;
        if (end + 1 < size && text[end] == '\r' && text[end + 1] == '\n') ++end;
        start = end + 1;
    }
    // "false" counts only as the whole body on one line: "false\n" has a line end, so it falls
    // through and, with no "Update" or "Upgrade" in line two, is Unusable.
    if (httpStatus == 200 && oneLine && reply.lines.at(0) == QLatin1String("false"))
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
    // The kind picks the text key, "SearchForUpdatesUpdate" or "SearchForUpdatesUpgrade", the only
    // two kinds ReadReply lets through.
    w.SetMessage(reply.lines.at(0),
        Multilingual::GetString(QStringLiteral("SearchForUpdates") + reply.lines.at(1)),
        // The name the file will have, not the service's: that may hold characters that turn how it reads.
        Multilingual::GetString(QStringLiteral("SearchForUpdatesFilename"),
            winUpdate::PlainFileName(reply.lines.at(3), reply.lines.at(2))));
    // Without preferences the box keeps its default state.
    if (App().preferences()) w.cheCheckAtStartup->setChecked(App().preferences()->SearchForUpdates);
    w.FileName = reply.lines.at(3);
    w.DownloadUrl = reply.lines.at(2);
    w.DownloadPageUrl = reply.lines.at(4);
}

// A silent search drops the failure without a word.
void claSearchForUpdates::Error(const QString& reason)
{
    if (ShowDialog)
        App().Error(Multilingual::GetString(QStringLiteral("SearchForUpdatesConnectionError"), reason));
}
