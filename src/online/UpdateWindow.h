#pragma once
// The offer of a newer version, and its download. The download goes into the user's download folder
// under a name free there; when it has arrived whole, it is opened, revealed, and the program quits so
// that the user can install it. Until then it waits without a name (or under a hidden one where the file
// system cannot do that), so a download that is stopped, fails, or is killed leaves nothing behind. At
// most one window is open; a second offer fills it again.
#include "engine/TaskFiles.h"
#include "engine/WriteSettings.h"
#include "operations/DialogWindow.h"
#include "platform/Item.h"
#include <QString>
#include <climits>
#include <memory>
#include <utility>

class QCheckBox;
class QLabel;
class QProgressBar;
class QTextEdit;
namespace desktop {
class HttpDownload;
struct HttpFailure;
} // namespace desktop

namespace online {

class UpdateWindow final : public operations::DialogWindow {
    Q_OBJECT
public:
    UpdateWindow();
    ~UpdateWindow() override;

    QString fileName; // the name the service offers
    QString downloadAddress;
    QString downloadPageUrl; // opened in the browser when the download folder cannot be used
    platform::Item downloadFile; // the target, once a download has started; the file, once it has arrived
    // How the download is written, as a step's files are: onto which disk, and whether it waits for its name
    // under a hidden one everywhere (else only where the file system cannot keep it unnamed). Set before the
    // download starts.
    engine::taskfiles::WriteSettings writing;

    QProgressBar* downloadBar = nullptr;
    QLabel* heading = nullptr;
    operations::DialogButton* downloadButton = nullptr;
    QCheckBox* checkAtStartup = nullptr;
    desktop::HttpDownload* tcpDownload = nullptr;
    QTextEdit* messageField = nullptr;

    // The offer's three lines: the title in bold, the kind of the new version, the file name.
    void setMessage(const QString& title, const QString& kind, const QString& fileLine);
    // The one way out: stops a download (nothing of it stays) and closes the window for good. The quit
    // of the program comes this way too.
    void closeWindow();

    // Room kept in a download's name for the counter that makes it free (" 1" and on).
    static constexpr qsizetype CounterRoom = 8;
    // The offered name made a plain file name that reads as what it is: the part after the last "/",
    // without controls, line separators and text-direction controls, without blanks around it and dots in
    // front (a hidden file nobody would find), cut to at most maxBytes bytes (at a character's start, the
    // extension kept). Nothing usable left gives the last part of the address, made plain the same way,
    // else "download".
    static QString plainFileName(
        const QString& offered, const QString& address, qsizetype maxBytes = NAME_MAX - CounterRoom);
    // What the user reads when the download could not be kept in folder under name: a full disk, a name
    // the folder's file system refuses, or another failure to write (error is the errno).
    static QString saveErrorText(int error, const QString& folder, const QString& name);
    // The address fetched: the first "http://" made "https://", then the service origin rule.
    static QUrl fetchedAddress(const QString& downloadUrl);
    // The bar's value for a progress report: 0 to 100, or none (busy) when the total is unknown.
    static std::optional<int> progressPercent(qint64 received, qint64 total);

protected:
    void openDialog() override;
    void changeButtonCaption() override;
    void closeEvent(QCloseEvent* e) override;
    // A dialog's own ending (reject, as the quit does with modal windows) is a close too.
    void done(int result) override;

private:
    bool onDownloadClicked();
    bool onCancelClicked();
    void onDownloadProgress(qint64 received, qint64 total);
    void onDownloadFailed(const desktop::HttpFailure& failure);
    void onBodyReceived(const QUrl& url, int httpStatus);
    // Tells why the download could not be kept and closes the window.
    void saveFailed(int error);
    // Names the arrived file with a name free at this moment (downloadFile); 0, or the errno of the failure.
    int commit();
    // Stops the download and removes what it had written.
    void discard();

    struct Target; // the folder held open and the file written in it
    std::unique_ptr<Target> m_target;
    platform::Item m_folder;
    QString m_name; // the plain name the running download was started with
    bool m_closing = false;
};

// The open update window, or a new one, shown, when none is open.
UpdateWindow& updateWindow();
bool updateWindowExists();

} // namespace online
