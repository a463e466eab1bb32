#include "online/NewsConnection.h"
#include "app/App.h"
#include "core/Multilingual.h"
#include "core/Preferences.h"
#include "desktop/HtmlView.h"
#include "online/NewsWindow.h"
#include "online/Services.h"
#include <QDateTime>
#include <algorithm>

namespace online {

NewsConnection::NewsConnection(bool showAlways)
    : showsAlways(showAlways)
{
    if (showsAlways) {
        showNews();
        deleteLater(); // nothing to wait for
        return;
    }
    send(QStringLiteral("GET"), checkAddress(), 60);
}

QUrl NewsConnection::checkAddress()
{
    return services::withServiceOrigin(
        QUrl(core::multilingual::languageText("NewsUrl") + QStringLiteral("&system=linux&check=1"),
            QUrl::StrictMode));
}

QUrl NewsConnection::pageAddress()
{
    return services::withServiceOrigin(QUrl(
        core::multilingual::languageText("NewsUrl") + QStringLiteral("&system=linux"), QUrl::StrictMode));
}

double NewsConnection::wallClockSeconds(const QDateTime& local)
{
    // The wall-clock fields read as if they were UTC: seconds of local time, whatever the zone.
    return double(QDateTime(local.date(), local.time(), Qt::UTC).toMSecsSinceEpoch()) / 1000.0;
}

namespace {

// The number text starts with: a sign, then at most 18 digits (one more could overflow),
// truncated toward zero; 0 when it starts with none.
qint64 leadingNumber(QByteArrayView text)
{
    qsizetype i = 0;
    const bool negative = !text.isEmpty() && text.front() == '-';
    if (!text.isEmpty() && (text.front() == '-' || text.front() == '+')) ++i;
    qint64 value = 0;
    const qsizetype digitsFrom = i;
    for (; i < text.size() && i - digitsFrom < 18 && text.at(i) >= '0' && text.at(i) <= '9'; ++i)
        value = value * 10 + (text.at(i) - '0');
    return negative ? -value : value;
}

} // namespace

std::optional<double> NewsConnection::readReply(const QByteArray& content)
{
    // "lastNewsDate" and a blank, then the date: six numbers parted by ":". Everything is read once, from
    // the front, and no further than the sixth number, however long the rest is.
    static constexpr QByteArrayView key = "lastNewsDate";
    const QByteArrayView text(content);
    if (!text.startsWith(key) || (text.size() > key.size() && text.at(key.size()) != ' '))
        return std::nullopt;
    // The date word runs from after the blank to the next blank or the end.
    const auto inWord = [&](qsizetype i) { return i < text.size() && text.at(i) != ' '; };
    qint64 v[6];
    qsizetype at = key.size() + 1; // where the next part starts
    bool partsLeft = at <= text.size();
    for (int i = 0; i < 6; ++i) {
        v[i] = partsLeft ? leadingNumber(text.sliced(at)) : 0;
        if (i == 5) break; // the rest of the last part counts for nothing
        while (partsLeft && inWord(at) && text.at(at) != ':')
            ++at;
        partsLeft = partsLeft && inWord(at);
        ++at; // past the ":"
    }
    // second, minute, hour, day, month, year. A number outside its range makes no date at all: rolled
    // over it could name any moment, and a wrong date in the future would show the news at every start.
    for (int i = 0; i < 5; ++i)
        if (v[i] < 0 || v[i] > 59) return std::nullopt;
    if (v[5] < 1 || v[5] > 9999) return std::nullopt;
    const QTime time { int(v[2]), int(v[1]), int(v[0]) };
    const QDate date { int(v[5]), int(v[4]), int(v[3]) };
    if (!time.isValid() || !date.isValid()) return std::nullopt;
    return wallClockSeconds(QDateTime(date, time));
}

void NewsConnection::showNews()
{
    NewsWindow& w = newsWindow();
    // The load first: it gives the view the graphics surface it draws through, and a window shown before
    // that is torn down and made anew, vanishing for a moment.
    w.newsView()->loadURL(pageAddress());
    w.bringToFront();
}

void NewsConnection::contentReceived(const QUrl&, int, const QByteArray& content)
{
    // Any status: a well-formed text is the answer, and an error page never is.
    const std::optional<double> latest = readReply(content);
    core::Preferences* prefs = app::kavelinApp().preferences();
    if (!latest || !prefs || !(prefs->lastNewsDate < *latest)) return;
    showNews();
    // The moment of showing, or the reply's date when that lies ahead: a date in the future must not open
    // the window at every start until it has passed.
    prefs->lastNewsDate = std::max(wallClockSeconds(QDateTime::currentDateTime()), *latest);
}

} // namespace online
