#pragma once
// The maker's news: at start, from the third start on, a silent question for the date of the latest
// news, which opens the news window when that date is later than the last time a check opened it; on
// request (Help > News, the toolbar) the news window at once.
#include "online/ServiceConnection.h"
#include <optional>

class QDateTime;

namespace online {

class NewsConnection final : public ServiceConnection {
    Q_OBJECT
public:
    // With showAlways the window opens at once and nothing is sent; otherwise the check is sent.
    explicit NewsConnection(bool showAlways);

    const bool showsAlways;

    // The check: the news address of the language file, "&system=linux&check=1".
    static QUrl checkAddress();
    // The page shown: the news address of the language file and "&system=linux".
    static QUrl pageAddress();
    // The date of the latest news that a reply names, as seconds of local wall-clock time from
    // 1970-01-01 00:00:00 (the preferences' clock); none when the reply names no valid date.
    static std::optional<double> readReply(const QByteArray& content);
    // A local date and time on the preferences' clock.
    static double wallClockSeconds(const QDateTime& local);

protected:
    void contentReceived(const QUrl& url, int httpStatus, const QByteArray& content) override;

private:
    ~NewsConnection() override = default;
    static void showNews();
};

} // namespace online
