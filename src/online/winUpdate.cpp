#include "online/winUpdate.h"
#include "app/App.h"
#include "core/FreeNames.h"
#include "core/Multilingual.h"
#include "core/claPreferences.h"
#include "desktop/Desktop.h"
#include "desktop/Http.h"
#include "desktop/Windows.h"
#include "online/Services.h"
#include "online/claUrlConnection.h"
#include "platform/Files.h"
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
#include <cstring>
#include <sys/stat.h>

namespace {

QPointer<winUpdate> g_update;

// An arrived file may be opened by whatever the desktop associates with it: it is never executable.
void makeReadableNotExecutable(const QString& path)
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(QFile::encodeName(path).constData(), 0666 & ~mask);
}

} // namespace

winUpdate& UpdateWindow()
{
    if (!g_update) {
        g_update = new winUpdate();
        g_update->show();
    }
    return *g_update;
}

bool UpdateWindowExists()
{
    return !g_update.isNull();
}

winUpdate::winUpdate()
{
    setObjectName(QStringLiteral("winUpdate"));
    // A movable modal dialog: a title bar and no buttons in it, not resizable.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(497, 217);

    proDownload = new QProgressBar(this);
    proDownload->setObjectName(QStringLiteral("proDownload"));
    proDownload->setGeometry(20, 146, 345, 20);
    proDownload->setRange(0, 0);
    proDownload->setTextVisible(false);
    proDownload->hide();

    heading = NewLabel(this, "StaticText1", QRect(20, 14, 457, 20));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    heading->setText(Multilingual::Text("SearchForUpdatesNewVersion"));

    pusDownload = new claDialogButton(this);
    pusDownload->setObjectName(QStringLiteral("pusDownload"));
    pusDownload->setGeometry(348, 145, 129, 20);
    pusDownload->ActionHandler = [this] { return pusDownload_Action(); };

    pusCancel = new claDialogButton(this);
    pusCancel->setObjectName(QStringLiteral("pusCancel"));
    pusCancel->setGeometry(236, 145, 100, 20);
    pusCancel->ActionHandler = [this] { return pusCancel_Action(); };

    cheCheckAtStartup = new QCheckBox(this);
    cheCheckAtStartup->setObjectName(QStringLiteral("cheCheckAtStartup"));
    cheCheckAtStartup->setGeometry(20, 177, 457, 20);
    cheCheckAtStartup->setText(ButtonCaption(QStringLiteral("SearchForUpdatesSearchAtStartup")));
    // The preference changes the moment the box does; it reaches the file at quit.
    connect(cheCheckAtStartup, &QCheckBox::toggled, this, [](bool on) {
        if (App().Preferences) App().Preferences->SearchForUpdates = on;
    });

    tcpDownload = new platform::HttpDownload(this);
    tcpDownload->setUrlCheck(services::IsServiceUrlAllowed);
    connect(
        tcpDownload, &platform::HttpDownload::receiveProgress, this, &winUpdate::tcpDownload_ReceiveProgress);
    connect(tcpDownload, &platform::HttpDownload::failed, this, &winUpdate::tcpDownload_Error);
    connect(tcpDownload, &platform::HttpDownload::fileReceived, this, &winUpdate::tcpDownload_FileReceived);

    txtMessage = new QTextEdit(this);
    txtMessage->setObjectName(QStringLiteral("txtMessage"));
    txtMessage->setGeometry(20, 46, 457, 87);
    txtMessage->setReadOnly(true);
    txtMessage->setAcceptRichText(false);
    txtMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    txtMessage->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    txtMessage->setLineWrapMode(QTextEdit::WidgetWidth);

    const QRect area = platform::mainScreenAvailableArea();
    move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
}

winUpdate::~winUpdate() = default;

void winUpdate::Open()
{
    ActionButton = pusDownload;
    CancelButton = pusCancel;
}

void winUpdate::ChangeButtonCaption()
{
    pusDownload->setText(ButtonCaption(QStringLiteral("ButtonDownloadNow")));
}

void winUpdate::SetMessage(const QString& title, const QString& kind, const QString& fileLine)
{
    // The texts come from the service: inserted as plain text, never read as markup.
    txtMessage->clear();
    QTextCursor cursor(txtMessage->document());
    QTextCharFormat format;
    format.setFontWeight(QFont::Bold);
    cursor.insertText(title + QLatin1Char('\n'), format);
    format.setFontWeight(QFont::Normal);
    cursor.insertText(kind + QLatin1Char('\n'), format);
    cursor.insertText(fileLine + QLatin1Char('\n'), format);
}

QString winUpdate::PlainFileName(const QString& offered, const QString& address)
{
    const auto plain = [](QString name) {
        name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
        name.removeIf([](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
        return name == QLatin1String(".") || name == QLatin1String("..") ? QString() : name;
    };
    QString name = plain(offered);
    if (name.isEmpty()) name = plain(QUrl(address).path(QUrl::FullyDecoded));
    return name.isEmpty() ? QStringLiteral("download") : name;
}

QUrl winUpdate::FetchedAddress(const QString& downloadUrl)
{
    QString address = downloadUrl;
    const qsizetype http = address.indexOf(QLatin1String("http://"));
    if (http >= 0) address.replace(http, 7, QStringLiteral("https://"));
    return services::WithServiceOrigin(QUrl(address));
}

std::optional<int> winUpdate::ProgressPercent(qint64 received, qint64 total)
{
    // A server that names no length gets the busy bar, not a bar that stands still at 0.
    if (total <= 0) return std::nullopt;
    // Exact for any size: a file one byte short of its total must not show as complete.
    __extension__ typedef __int128 Wide; // GCC and Clang both have it; ISO C++ names no 128-bit type
    const Wide percent = Wide(std::clamp(received, qint64(0), total)) * 100 / total;
    return int(percent);
}

bool winUpdate::pusDownload_Action()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    m_folder = folder.isEmpty() ? platform::Item() : platform::Item::fromUserPath(folder);
    if (m_folder.isNull() || !m_folder.isFolder() || !platform::isWritable(m_folder.path())) {
        platform::openUrl(QUrl(DownloadPageUrl));
        Close();
        return true;
    }
    m_name = PlainFileName(FileName, DownloadUrl);
    DownloadFile = m_folder.child(core::notUsedName(m_name, m_folder, QString()));

    pusDownload->hide();
    pusCancel->move(width() - pusCancel->width() - 20, pusCancel->y());
    proDownload->setRange(0, 0);
    proDownload->show();
    tcpDownload->send(FetchedAddress(DownloadUrl), m_folder.path(), 60);
    return true;
}

bool winUpdate::pusCancel_Action()
{
    Close();
    return true;
}

void winUpdate::tcpDownload_ReceiveProgress(qint64 received, qint64 total)
{
    const std::optional<int> percent = ProgressPercent(received, total);
    if (!percent) {
        proDownload->setRange(0, 0);
        return;
    }
    proDownload->setRange(0, 100);
    proDownload->setValue(*percent);
}

void winUpdate::tcpDownload_Error(const platform::HttpFailure& failure)
{
    proDownload->setRange(0, 0);
    QPointer<winUpdate> alive(this);
    App().Error(Multilingual::GetString(
        QStringLiteral("SearchForUpdatesConnectionError"), claUrlConnection::ReasonText(failure)));
    if (alive) Close();
}

platform::Item winUpdate::Commit(const QString& temporaryPath)
{
    makeReadableNotExecutable(temporaryPath);
    // Another program may take the chosen name while the download runs: the next free one is used then,
    // and nothing is ever written over.
    int error = EEXIST;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const platform::Item target = m_folder.child(core::notUsedName(m_name, m_folder, QString()));
        const platform::Status renamed = platform::renameNoReplace(temporaryPath, target.path());
        if (renamed) return target;
        error = renamed.errnum();
        if (error != EEXIST) break;
    }
    QFile::remove(temporaryPath);
    errno = error;
    return {};
}

void winUpdate::tcpDownload_FileReceived(const QUrl&, int httpStatus, const QString& temporaryPath)
{
    proDownload->setRange(0, 0);
    QPointer<winUpdate> alive(this);
    if (httpStatus != 200) {
        // Nothing of the answer was kept.
        DownloadFile = {};
        App().Error(Multilingual::Text("SearchForUpdatesServerError"));
        if (alive) Close();
        return;
    }
    DownloadFile = Commit(temporaryPath);
    if (DownloadFile.isNull()) {
        App().Error(Multilingual::GetString(
            QStringLiteral("SearchForUpdatesConnectionError"), QString::fromLocal8Bit(std::strerror(errno))));
        if (alive) Close();
        return;
    }
    platform::openFile(DownloadFile.path());
    App().ShowFiles({ DownloadFile });
    App().RequestQuit(true);
    // Still here when the user chose to let the running operations go on.
    if (alive) Close();
}

void winUpdate::Close()
{
    if (!m_closing) close();
}

void winUpdate::closeEvent(QCloseEvent* e)
{
    // Every way out comes here, a window manager's close too although the window shows no close button:
    // a running download stops and nothing of it stays.
    if (!m_closing) {
        m_closing = true;
        tcpDownload->cancel();
        if (g_update == this) g_update = nullptr;
        deleteLater();
    }
    claDialogWindow::closeEvent(e);
}
