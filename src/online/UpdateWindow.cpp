#include "online/UpdateWindow.h"
#include "app/App.h"
#include "core/FreeNames.h"
#include "core/Multilingual.h"
#include "core/NameDisplay.h"
#include "core/Preferences.h"
#include "desktop/Desktop.h"
#include "desktop/Http.h"
#include "desktop/Windows.h"
#include "engine/RunRecords.h"
#include "engine/TaskError.h"
#include "engine/TaskFiles.h"
#include "online/ServiceConnection.h"
#include "online/Services.h"
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QStandardPaths>
#include <QTextCursor>
#include <QTextEdit>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace online {

namespace {

QPointer<UpdateWindow> g_update;

// An arrived file may be opened by whatever the desktop associates with it: it is never executable.
constexpr int DownloadMode = 0644;

// A name as the service gave it (or an address's path), made plain: see UpdateWindow::plainFileName. Empty
// when nothing usable is left.
QString plainName(const QString& given)
{
    QString name;
    for (const uint c : given.mid(given.lastIndexOf(QLatin1Char('/')) + 1).toUcs4()) {
        const char32_t character = c;
        if (!core::namedisplay::isUnshown(character)) name += QString::fromUcs4(&character, 1);
    }
    // Blanks around the name and dots in front: " .bashrc" would make a hidden file, "  " no name at all.
    qsizetype from = 0;
    while (from < name.size() && (name.at(from).isSpace() || name.at(from) == QLatin1Char('.')))
        ++from;
    qsizetype to = name.size();
    while (to > from && name.at(to - 1).isSpace())
        --to;
    return name.mid(from, to - from);
}

// The name in at most maxBytes bytes of UTF-8: the part before the extension loses its end, at a
// character's start, and the extension stays whole (unless it is longer than half the room, when it is
// no extension that a program would go by).
QString fitName(const QString& name, qsizetype maxBytes)
{
    const QByteArray bytes = name.toUtf8();
    if (bytes.size() <= maxBytes) return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QByteArray extension = dot > 0 ? name.mid(dot).toUtf8() : QByteArray();
    if (extension.size() > maxBytes / 2) extension.clear();
    qsizetype keep = maxBytes - extension.size();
    while (keep > 0 && (quint8(bytes.at(keep)) & 0xC0) == 0x80)
        --keep;
    return QString::fromUtf8(bytes.left(keep)).trimmed() + QString::fromUtf8(extension);
}

// The longest name, in bytes, that the file system of the folder held open takes.
qsizetype nameLimit(int folderFd)
{
    const long max = ::fpathconf(folderFd, _PC_NAME_MAX);
    return max > 0 && max < NAME_MAX ? max : NAME_MAX;
}

} // namespace

// The download folder, held open while the download runs so that the file is made and named in that very
// folder, and the file waiting in it for its name.
struct UpdateWindow::Target {
    explicit Target(const engine::taskfiles::WriteSettings& writing)
        : file(writing)
    {
    }
    engine::taskfiles::Descriptor folder;
    engine::taskfiles::PendingFile file; // after folder: it goes first, while the folder is still open
    int writeError = 0; // the errno of the write that failed
};

UpdateWindow& updateWindow()
{
    if (!g_update) {
        g_update = new UpdateWindow();
        g_update->show();
    }
    return *g_update;
}

bool updateWindowExists()
{
    return !g_update.isNull();
}

UpdateWindow::UpdateWindow()
{
    // A movable modal dialog: a title bar and no buttons in it, not resizable.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(497, 217);

    downloadBar = new QProgressBar(this);
    downloadBar->setObjectName(QStringLiteral("downloadBar"));
    downloadBar->setGeometry(20, 146, 345, 20);
    downloadBar->setRange(0, 0);
    downloadBar->setTextVisible(false);
    downloadBar->hide();

    heading = newLabel(this, "headingLabel", QRect(20, 14, 457, 20));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    heading->setText(core::multilingual::languageText("SearchForUpdatesNewVersion"));

    downloadButton = new operations::DialogButton(this);
    downloadButton->setObjectName(QStringLiteral("downloadButton"));
    downloadButton->setGeometry(348, 145, 129, 20);
    downloadButton->actionHandler = [this] { return onDownloadClicked(); };

    cancelButton = new operations::DialogButton(this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setGeometry(236, 145, 100, 20);
    cancelButton->actionHandler = [this] { return onCancelClicked(); };

    checkAtStartup = new QCheckBox(this);
    checkAtStartup->setObjectName(QStringLiteral("checkAtStartupCheck"));
    checkAtStartup->setGeometry(20, 177, 457, 20);
    checkAtStartup->setText(buttonCaption(QStringLiteral("SearchForUpdatesSearchAtStartup")));
    // The preference changes the moment the box does; it reaches the file at quit.
    connect(checkAtStartup, &QCheckBox::toggled, this, [](bool on) {
        if (app::kavelinApp().preferences()) app::kavelinApp().preferences()->searchForUpdates = on;
    });

    tcpDownload = new desktop::HttpDownload(this);
    tcpDownload->setUrlCheck(services::isServiceUrlAllowed);
    connect(tcpDownload, &desktop::HttpDownload::receiveProgress, this, &UpdateWindow::onDownloadProgress);
    connect(tcpDownload, &desktop::HttpDownload::failed, this, &UpdateWindow::onDownloadFailed);
    connect(tcpDownload, &desktop::HttpDownload::bodyReceived, this, &UpdateWindow::onBodyReceived);
    // A quit (a signal, a logout) may come while the download runs: its file must not stay.
    connect(&app::kavelinApp(), &app::KavelinApp::quitStarted, this, &UpdateWindow::closeWindow);

    messageField = new QTextEdit(this);
    messageField->setObjectName(QStringLiteral("messageField"));
    messageField->setGeometry(20, 46, 457, 87);
    messageField->setReadOnly(true);
    messageField->setAcceptRichText(false);
    messageField->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    messageField->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    messageField->setLineWrapMode(QTextEdit::WidgetWidth);

    const QRect area = desktop::mainScreenAvailableArea();
    move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
}

UpdateWindow::~UpdateWindow() = default;

void UpdateWindow::openDialog()
{
    actionButton = downloadButton;
}

void UpdateWindow::changeButtonCaption()
{
    downloadButton->setText(buttonCaption(QStringLiteral("ButtonDownloadNow")));
}

void UpdateWindow::setMessage(const QString& title, const QString& kind, const QString& fileLine)
{
    // The texts come from the service: inserted as plain text, never read as markup.
    messageField->clear();
    QTextCursor cursor(messageField->document());
    QTextCharFormat format;
    format.setFontWeight(QFont::Bold);
    cursor.insertText(title + QLatin1Char('\n'), format);
    format.setFontWeight(QFont::Normal);
    cursor.insertText(kind + QLatin1Char('\n'), format);
    cursor.insertText(fileLine + QLatin1Char('\n'), format);
}

QString UpdateWindow::plainFileName(const QString& offered, const QString& address, qsizetype maxBytes)
{
    QString name = plainName(offered);
    if (name.isEmpty()) name = plainName(QUrl(address).path(QUrl::FullyDecoded));
    return name.isEmpty() ? QStringLiteral("download") : fitName(name, maxBytes);
}

QString UpdateWindow::saveErrorText(int error, const QString& folder, const QString& name)
{
    const QString where = core::namedisplay::displayName(folder);
    const QString reason = engine::TaskError::systemReason(error);
    if (engine::TaskError::noSpace(error))
        return core::multilingual::languageText("SearchForUpdatesDiskFull", where, reason);
    if (error == ENAMETOOLONG || error == EINVAL || error == EILSEQ)
        return core::multilingual::languageText(
            "SearchForUpdatesNameUnusable", where, core::namedisplay::displayName(name), reason);
    return core::multilingual::languageText("SearchForUpdatesSaveError", where, reason);
}

QUrl UpdateWindow::fetchedAddress(const QString& downloadUrl)
{
    QString address = downloadUrl;
    const qsizetype http = address.indexOf(QLatin1String("http://"));
    if (http >= 0) address.replace(http, 7, QStringLiteral("https://"));
    return services::withServiceOrigin(QUrl(address));
}

std::optional<int> UpdateWindow::progressPercent(qint64 received, qint64 total)
{
    // A server that names no length gets the busy bar, not a bar that stands still at 0.
    if (total <= 0) return std::nullopt;
    // Exact for any size: a file one byte short of its total must not show as complete.
    __extension__ typedef __int128 Wide; // GCC and Clang both have it; ISO C++ names no 128-bit type
    const Wide percent = Wide(std::clamp(received, qint64(0), total)) * 100 / total;
    return int(percent);
}

bool UpdateWindow::onDownloadClicked()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    m_folder = folder.isEmpty() ? platform::Item() : platform::Item::fromUserPath(folder);
    if (m_folder.isNull() || !m_folder.isFolder() || !platform::isWritable(m_folder.path())) {
        desktop::openUrl(QUrl(downloadPageUrl));
        closeWindow();
        return true;
    }
    auto target = std::make_unique<Target>(writing);
    target->folder.reset(
        ::open(QFile::encodeName(m_folder.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    m_name = plainFileName(fileName, downloadAddress);
    if (target->folder.get() < 0) {
        saveFailed(errno);
        return true;
    }
    // A download that was killed where the file system keeps no file without a name left its hidden file.
    engine::taskfiles::removeDeadTemporaries();
    // A name the folder cannot take is cut now, not found out after the whole file has come.
    m_name = plainFileName(fileName, downloadAddress, nameLimit(target->folder.get()) - CounterRoom);
    if (!target->file.create(target->folder.get(), m_name, DownloadMode)) {
        saveFailed(errno);
        return true;
    }
    m_target = std::move(target);
    downloadFile = m_folder.child(core::notUsedName(m_name, m_folder, QString()));

    downloadButton->hide();
    cancelButton->move(width() - cancelButton->width() - 20, cancelButton->y());
    downloadBar->setRange(0, 0);
    downloadBar->show();
    tcpDownload->send(
        fetchedAddress(downloadAddress),
        [this](const char* data, qint64 size) {
            if (engine::taskfiles::writeFully(m_target->file.fd(), data, size, m_target->file.disk()))
                return true;
            m_target->writeError = errno;
            return false;
        },
        60);
    return true;
}

bool UpdateWindow::onCancelClicked()
{
    closeWindow();
    return true;
}

void UpdateWindow::onDownloadProgress(qint64 received, qint64 total)
{
    const std::optional<int> percent = progressPercent(received, total);
    if (!percent) {
        downloadBar->setRange(0, 0);
        return;
    }
    downloadBar->setRange(0, 100);
    downloadBar->setValue(*percent);
}

void UpdateWindow::onDownloadFailed(const desktop::HttpFailure& failure)
{
    using Kind = desktop::HttpFailure::Kind;
    // The download's own file failed, not the network.
    if (failure.kind == Kind::LocalFile) {
        saveFailed(m_target && m_target->writeError != 0 ? m_target->writeError : EIO);
        return;
    }
    discard();
    downloadBar->setRange(0, 0);
    QPointer<UpdateWindow> alive(this);
    // A header longer than any service sends is the service's fault, not the connection's.
    app::kavelinApp().error(failure.kind == Kind::TooLarge
            ? core::multilingual::languageText("SearchForUpdatesServerError")
            : core::multilingual::getString(
                QStringLiteral("SearchForUpdatesConnectionError"), ServiceConnection::reasonText(failure)));
    if (alive) closeWindow();
}

void UpdateWindow::saveFailed(int error)
{
    discard();
    downloadFile = {};
    downloadBar->setRange(0, 0);
    QPointer<UpdateWindow> alive(this);
    app::kavelinApp().error(saveErrorText(error, m_folder.path(), m_name));
    if (alive) closeWindow();
}

int UpdateWindow::commit()
{
    // Another program may take the chosen name while the download runs: the next free one is used then,
    // and nothing is ever written over.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = core::notUsedName(m_name, m_folder, QString());
        if (m_target->file.commit(name)) {
            downloadFile = m_folder.child(name);
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

void UpdateWindow::onBodyReceived(const QUrl&, int httpStatus)
{
    downloadBar->setRange(0, 0);
    QPointer<UpdateWindow> alive(this);
    if (httpStatus != 200) {
        // Nothing of the answer was kept.
        discard();
        downloadFile = {};
        app::kavelinApp().error(core::multilingual::languageText("SearchForUpdatesServerError"));
        if (alive) closeWindow();
        return;
    }
    // On the disk before it gets its name: a crash must not leave a short file there.
    if (!m_target->file.finish(true)) {
        saveFailed(errno);
        return;
    }
    if (const int error = commit(); error != 0) {
        saveFailed(error);
        return;
    }
    m_target.reset();
    desktop::openFile(downloadFile.path());
    app::kavelinApp().showFiles({ downloadFile });
    app::kavelinApp().requestQuit(true);
    // Still here when the user chose to let the running operations go on.
    if (alive) closeWindow();
}

void UpdateWindow::discard()
{
    tcpDownload->cancel();
    // A file without a name goes with its descriptor; a hidden one is removed.
    m_target.reset();
}

void UpdateWindow::closeWindow()
{
    if (!m_closing) close();
}

void UpdateWindow::closeEvent(QCloseEvent* e)
{
    // Every way out comes here, a window manager's close too although the window shows no close button:
    // a running download stops and nothing of it stays.
    if (!m_closing) {
        m_closing = true;
        discard();
        if (g_update == this) g_update = nullptr;
        deleteLater();
    }
    operations::DialogWindow::closeEvent(e);
}

void UpdateWindow::done(int result)
{
    // Hidden alone, the window would leave its download running unseen; the close comes back here.
    if (!m_closing) {
        closeWindow();
        return;
    }
    operations::DialogWindow::done(result);
}

} // namespace online
