/*
 * Asks the update service whether a newer version exists and acts on its answer. The constructor
 * sends a GET to address() at once. A reply goes through contentReceived, which hands the status
 * and body to readReply and then reports that nothing is new, reports an unusable answer, or fills
 * the shared update window. A failed connection comes through error() instead. Every message
 * except the new-version window and its sound depends on showsDialog.
 */
#include "online/UpdateConnection.h"
#include "app/App.h"
#include "app/Pictures.h"
#include "core/Multilingual.h"
#include "core/Preferences.h"
#include "core/Version.h"
#include "desktop/Dialogs.h"
#include "online/Services.h"
#include "online/UpdateWindow.h"
#include <QCheckBox>

namespace online {

using core::multilingual::languageText;

// showsDialog is set in the initializer list, before the request goes out, so both handlers read
// the caller's choice.
UpdateConnection::UpdateConnection(bool showDialog)
    : showsDialog(showDialog)
{
    send(QStringLiteral("GET"), address(), 60);
}

QUrl UpdateConnection::address()
{
    using services::encoded;
    // Each value is encoded on its own, and the system is always the literal linux.
    const QByteArray query = "name=" + encoded(languageText("SearchForUpdatesApp"))
        + "&version=" + encoded(QString::fromLatin1(version::Short))
        + "&language=" + encoded(languageText("SearchForUpdatesLanguage")) + "&system=linux";
    return services::serviceAddress(services::Service::Update, QStringLiteral("/update/"), query);
}

UpdateConnection::Reply UpdateConnection::readReply(int httpStatus, const QByteArray& content)
{
    // Only the first five lines mean anything, so nothing after them is looked at: the work is bounded
    // by those lines, however many line ends follow. "\r\n", "\r" and "\n" each end a line.
    const qsizetype size = content.size();
    const char* text = content.constData();
    Reply reply;
    qsizetype start = 0;
    bool oneLine = true; // no line end in the whole text
    // Exactly five lines are collected. For "false", the first pass takes the whole text and sets
    // start to 6, past size 5, so four empty lines follow. For "a\r\nb", the pair is one line end,
    // giving "a", "b" and three empty lines.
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
    // The no-news answer must be the bare word with no line end at all. "false\n" leaves oneLine
    // false and has an empty second line, so it is Unusable. Any other answer needs status 200 and
    // a second line of Update or Upgrade.
    if (httpStatus == 200 && oneLine && reply.lines.at(0) == QLatin1String("false"))
        reply.kind = Reply::Kind::NoNewVersion;
    else if (httpStatus != 200
        || (reply.lines.at(1) != QLatin1String("Update") && reply.lines.at(1) != QLatin1String("Upgrade")))
        reply.kind = Reply::Kind::Unusable;
    else
        reply.kind = Reply::Kind::NewVersion;
    return reply;
}

void UpdateConnection::contentReceived(const QUrl&, int httpStatus, const QByteArray& content)
{
    const Reply reply = readReply(httpStatus, content);
    switch (reply.kind) {
    case Reply::Kind::NoNewVersion:
        if (showsDialog) {
            desktop::MessageRequest r;
            r.icon = desktop::MessageIcon::None;
            r.message = languageText("SearchForUpdatesNoNewVersion");
            r.actionButton = languageText("ButtonOK");
            desktop::dialogs().message(r);
        }
        return;
    case Reply::Kind::Unusable:
        if (showsDialog) app::kavelinApp().error(languageText("SearchForUpdatesServerError"));
        return;
    case Reply::Kind::NewVersion:
        break;
    }

    app::kavelinApp().playSound(app::sndNewVersion());
    UpdateWindow& w = updateWindow();
    w.setWindowTitle(reply.lines.at(0));
    // The second line is one of the two words that readReply accepts, so the text looked up is
    // SearchForUpdatesUpdate or SearchForUpdatesUpgrade.
    w.setMessage(reply.lines.at(0),
        core::multilingual::getString(QStringLiteral("SearchForUpdates") + reply.lines.at(1)),
        // The name the file will have, not the service's: that may hold characters that turn how it reads.
        core::multilingual::getString(QStringLiteral("SearchForUpdatesFilename"),
            UpdateWindow::plainFileName(reply.lines.at(3), reply.lines.at(2))));
    if (app::kavelinApp().preferences())
        w.checkAtStartup->setChecked(app::kavelinApp().preferences()->searchForUpdates);
    // These are kept for the window's download button, which reads them only when it is clicked.
    w.fileName = reply.lines.at(3);
    w.downloadAddress = reply.lines.at(2);
    w.downloadPageUrl = reply.lines.at(4);
}

void UpdateConnection::error(const QString& reason)
{
    if (showsDialog)
        app::kavelinApp().error(
            core::multilingual::getString(QStringLiteral("SearchForUpdatesConnectionError"), reason));
}

} // namespace online
