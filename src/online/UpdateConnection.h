#pragma once
// Asks the maker's update service whether a newer version exists. A newer version plays the new-version
// sound and opens the update window; with showsDialog every other outcome is told too, without it the
// check is silent.
#include "online/ServiceConnection.h"
#include <QStringList>

namespace online {

class UpdateConnection final : public ServiceConnection {
    Q_OBJECT
public:
    // Sends at once; the check goes when its reply or failure has been handled.
    explicit UpdateConnection(bool showDialog);

    const bool showsDialog;

    // What a reply says. Lines are those of the text after its line ends were made one kind: title,
    // kind, download address, file name and download page; missing ones are empty, later ones dropped.
    struct Reply {
        enum class Kind { NoNewVersion, Unusable, NewVersion };
        Kind kind = Kind::Unusable;
        QStringList lines;
    };
    static Reply readReply(int httpStatus, const QByteArray& content);
    // The request: name, version, language and system.
    static QUrl address();

protected:
    void contentReceived(const QUrl& url, int httpStatus, const QByteArray& content) override;
    void error(const QString& reason) override;

private:
    ~UpdateConnection() override = default;
};

} // namespace online
