#pragma once
// The offer of a newer version, and its download. The download goes into the user's download folder
// under a name free there; when it has arrived whole, it is opened, revealed, and the program quits so
// that the user can install it. Until then it waits without a name (or under a hidden one where the file
// system cannot do that), so a download that is stopped, fails, or is killed leaves nothing behind. At
// most one window is open; a second offer fills it again.
#include "engine/WriteSettings.h"
#include "engine/claTaskFiles.h"
#include "operations/claDialogWindow.h"
#include "platform/Item.h"
#include <QString>
#include <climits>
#include <memory>
#include <utility>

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
    // Where a download waits for its name: without one, and under a hidden one only where the file system
    // cannot do that; Hidden makes it wait under a hidden name everywhere.
    taskfiles::PendingFile::Wait downloadWait = taskfiles::PendingFile::Wait::Unnamed;

    QProgressBar* proDownload = nullptr;
    QLabel* heading = nullptr;
    claDialogButton* pusDownload = nullptr;
    claDialogButton* pusCancel = nullptr;
    QCheckBox* cheCheckAtStartup = nullptr;
    platform::HttpDownload* tcpDownload = nullptr;
    QTextEdit* txtMessage = nullptr;

    // The offer's three lines: the title in bold, the kind of the new version, the file name.
    void SetMessage(const QString& title, const QString& kind, const QString& fileLine);
    // The one way out: stops a download (nothing of it stays) and closes the window for good. The quit
    // of the program comes this way too.
    void Close();

    // Room kept in a download's name for the counter that makes it free (" 1" and on).
    static constexpr qsizetype CounterRoom = 8;
    // The offered name made a plain file name that reads as what it is: the part after the last "/",
    // without controls, line separators and text-direction controls, without blanks around it and dots in
    // front (a hidden file nobody would find), cut to at most maxBytes bytes (at a character's start, the
    // extension kept). Nothing usable left gives the last part of the address, made plain the same way,
    // else "download".
    static QString PlainFileName(
        const QString& offered, const QString& address, qsizetype maxBytes = NAME_MAX - CounterRoom);
    // What the user reads when the download could not be kept in folder under name: a full disk, a name
    // the folder's file system refuses, or another failure to write (error is the errno).
    static QString SaveErrorText(int error, const QString& folder, const QString& name);
    // The disk the download is written to, in place of the real one; set before the download starts.
    void setDisk(std::shared_ptr<taskfiles::Disk> disk) { m_disk = std::move(disk); }
    // The address fetched: the first "http://" made "https://", then the service origin rule.
    static QUrl FetchedAddress(const QString& downloadUrl);
    // The bar's value for a progress report: 0 to 100, or none (busy) when the total is unknown.
    static std::optional<int> ProgressPercent(qint64 received, qint64 total);

protected:
    void Open() override;
    void ChangeButtonCaption() override;
    void closeEvent(QCloseEvent* e) override;
    // A dialog's own ending (reject, as the quit does with modal windows) is a close too.
    void done(int result) override;

private:
    bool pusDownload_Action();
    bool pusCancel_Action();
    void tcpDownload_ReceiveProgress(qint64 received, qint64 total);
    void tcpDownload_Error(const platform::HttpFailure& failure);
    void tcpDownload_BodyReceived(const QUrl& url, int httpStatus);
    // Tells why the download could not be kept and closes the window.
    void SaveFailed(int error);
    // Names the arrived file with a name free at this moment (DownloadFile); 0, or the errno of the failure.
    int Commit();
    // Stops the download and removes what it had written.
    void Discard();

    struct Target; // the folder held open and the file written in it
    std::unique_ptr<Target> m_target;
    std::shared_ptr<taskfiles::Disk> m_disk = taskfiles::realDisk();
    platform::Item m_folder;
    QString m_name; // the plain name the running download was started with
    bool m_closing = false;
};

// The open update window, or a new one, shown, when none is open.
winUpdate& UpdateWindow();
bool UpdateWindowExists();
