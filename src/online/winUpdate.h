#pragma once
// The offer of a newer version, and its download. The download goes into the user's download folder
// under a name free there; when it has arrived whole, it is opened, revealed, and the program quits so
// that the user can install it. At most one window is open; a second offer fills it again.
#include "operations/claDialogWindow.h"
#include "platform/Item.h"
#include <QString>

class QCheckBox;
class QLabel;
class QProgressBar;
class QTextEdit;
namespace platform {
class HttpDownload;
struct HttpFailure;
} // namespace platform

class winUpdate final : public claDialogWindow {
    Q_OBJECT
public:
    winUpdate();
    ~winUpdate() override;

    QString FileName; // the name the service offers
    QString DownloadUrl;
    QString DownloadPageUrl; // opened in the browser when the download folder cannot be used
    platform::Item DownloadFile; // the target, once a download has started; the file, once it has arrived

    QProgressBar* proDownload = nullptr;
    QLabel* heading = nullptr;
    claDialogButton* pusDownload = nullptr;
    claDialogButton* pusCancel = nullptr;
    QCheckBox* cheCheckAtStartup = nullptr;
    platform::HttpDownload* tcpDownload = nullptr;
    QTextEdit* txtMessage = nullptr;

    // The offer's three lines: the title in bold, the kind of the new version, the file name.
    void SetMessage(const QString& title, const QString& kind, const QString& fileLine);
    // The one way out: stops a download (nothing of it stays) and closes the window for good.
    void Close();

    // The offered name made a plain file name: the part after the last "/", without control characters;
    // nothing usable left gives the last part of the address, else "download".
    static QString PlainFileName(const QString& offered, const QString& address);
    // The address fetched: the first "http://" made "https://", then the service origin rule.
    static QUrl FetchedAddress(const QString& downloadUrl);
    // The bar's value for a progress report: 0 to 100, or none (busy) when the total is unknown.
    static std::optional<int> ProgressPercent(qint64 received, qint64 total);

protected:
    void Open() override;
    void ChangeButtonCaption() override;
    void closeEvent(QCloseEvent* e) override;

private:
    bool pusDownload_Action();
    bool pusCancel_Action();
    void tcpDownload_ReceiveProgress(qint64 received, qint64 total);
    void tcpDownload_Error(const platform::HttpFailure& failure);
    void tcpDownload_FileReceived(const QUrl& url, int httpStatus, const QString& temporaryPath);
    // Renames the arrived file to a name free at this moment; the final file, or none with errno set.
    platform::Item Commit(const QString& temporaryPath);

    platform::Item m_folder;
    QString m_name; // the plain name the running download was started with
    bool m_closing = false;
};

// The open update window, or a new one, shown, when none is open.
winUpdate& UpdateWindow();
bool UpdateWindowExists();
