#include "app/App.h"
#include "app/AutoQuitTimer.h"
#include "app/Pictures.h"
#include "core/MainThreadExecutor.h"
#include "core/Multilingual.h"
#include "core/Preferences.h"
#include "core/Runtime.h"
#include "core/Version.h"
#include "core/WorkerThread.h"
#include "desktop/Desktop.h"
#include "desktop/Dialogs.h"
#include "desktop/Sound.h"
#include "desktop/Windows.h"
#include "engine/Task.h"
#include "platform/Files.h"
#include "platform/MainQueue.h"
#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenuBar>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace app {

namespace {
KavelinApp* g_app = nullptr;

// Shows the error dialog of a worker on the main thread while the worker waits.
class ErrorDialog final : public core::MainThreadExecutor {
public:
    explicit ErrorDialog(const QString& text)
        : m_text(text)
    {
        execute();
    }

protected:
    void run() override { kavelinApp().error(m_text); }

private:
    QString m_text;
};

} // namespace

// The error dialog naming an unexpected exception, for a program without the error report (the headless
// driver, tests of the lower libraries).
class ProgramErrorNotice final : public core::MainThreadExecutor {
public:
    ProgramErrorNotice(const core::ProgramFault& fault, const QString& message)
        : m_fault(fault)
        , m_message(message)
    {
        execute();
    }

protected:
    void run() override
    {
        QString text = m_message;
        if (!text.isEmpty()) text += QStringLiteral("\n\n");
        text += m_fault.type;
        if (!m_fault.message.isEmpty()) text += QStringLiteral(": ") + m_fault.message;
        kavelinApp().error(text);
    }

private:
    core::ProgramFault m_fault;
    QString m_message;
};

KavelinApp& kavelinApp()
{
    return *g_app;
}

KavelinApp::KavelinApp(int& argc, char** argv)
    : QApplication(argc, argv)
{
    g_app = this;
    // Title bars fall back to the application's name wherever a window has no title of its own (sheets,
    // message boxes); Qt would take the executable's file name. The display name stays unset on purpose:
    // Qt would append it to every window title. The desktop file name groups the windows under the
    // program's entry in docks and task bars.
    setApplicationName(core::appName());
    setDesktopFileName(QStringLiteral("kavelin"));
    setQuitOnLastWindowClosed(false);
    platform::initMainQueue();
    m_dark = desktop::darkAppearance();
    connect(this, &QCoreApplication::aboutToQuit, this, [this] { onClose(); });
    // Faults caught outside any task (a worker's, a hand-off's) get the program's error report.
    core::setFaultReporter(
        [this](const core::ProgramFault& fault, const QString& message) { programError(fault, message); });
}

KavelinApp::~KavelinApp()
{
    onClose();
    core::setFaultReporter({});
    g_app = nullptr;
}

void KavelinApp::loadPreferences()
{
    const bool reset = desktop::shiftHeld();
    m_preferences->load(reset);
    // soundEffects is at its default after the reset, so the reset is audible.
    if (reset) playSound(sndResetPreferences());
}

bool KavelinApp::loadLanguage(const platform::Item& folder, const QString& language)
{
    if (core::multilingual::initialize(folder, language)) {
        localizeMenu();
        return true;
    }
    desktop::beep();
    desktop::MessageRequest r;
    r.icon = desktop::MessageIcon::Stop;
    r.actionButton = QStringLiteral("OK");
    r.message = core::multilingual::missingLanguageMessage(folder);
    desktop::dialogs().message(r);
    return false;
}

void KavelinApp::onOpen()
{
    try {
        // A temporary folder of this run's own, taken with an atomic mkdir: two runs never share one.
        m_tempFolder = core::createRunFolder(
            QDir::tempPath() + QLatin1Char('/') + core::appName() + QStringLiteral(" Temp "),
            &m_tempFolderLock);
        m_tempFolderOurs = !m_tempFolder.isNull();

        // Holding Shift while the program starts resets the preferences.
        m_preferences = std::make_unique<core::Preferences>();
        loadPreferences();

        // Without a language file there is nothing to show the user in: the run ends.
        m_preferences->language = core::multilingual::systemLanguage();
        if (!loadLanguage(core::multilingualFolder(), m_preferences->language)) {
            QTimer::singleShot(0, this, [this] { requestQuit(false); });
            return;
        }

        showFirstStartMessage();
        // A quit (a signal) while the notice was up ends the start-up here: a run that never started
        // writes no preferences.
        if (isQuitting()) return;
        if (m_windows) m_windows->showMainWindow();
        // Documents handed over while the program started wait until the main window is there.
        emit documentsWaiting();
        m_started = true;
        // The maker's news waits until the program has been started three times.
        if (m_preferences->searchForUpdates && m_online) m_online->startUpdateCheck();
        if (m_preferences->applicationStartCount >= 3 && m_online) m_online->startNewsCheck();
    } catch (...) {
        const bool windowShown = m_mainWindowOpen;
        onUnhandledException(core::ProgramFault::fromCurrentException());
        // A program without a window cannot be reached: a failed start ends the run.
        if (!windowShown) QTimer::singleShot(0, this, [this] { requestQuit(false); });
    }
}

void KavelinApp::onNewDocument()
{
    if (isQuitting()) return;
    m_quitAfter = false;
}

void KavelinApp::onOpenDocument(const platform::Item& item)
{
    if (isQuitting()) return; // the quit refuses every new request
    m_openFiles.append(item);
    if (m_started) emit documentsWaiting();
}

void KavelinApp::onClose()
{
    if (m_closed) return;
    m_closed = true;
    if (m_started && m_preferences) m_preferences->save();
    // Delete only what this run made, and never through a link that replaced it.
    if (m_tempFolderOurs && !m_tempFolder.isNull()) {
        struct stat st;
        const QByteArray p = QFile::encodeName(m_tempFolder.path());
        if (::lstat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            platform::deleteFolder(m_tempFolder, true);
    }
    // The lock says that the folder's run is alive: held until it is gone.
    if (m_tempFolderLock >= 0) ::close(m_tempFolderLock);
    m_tempFolderLock = -1;
}

void KavelinApp::onEnableMenuItems()
{
    if (!m_menuBar) return;
    // The front window that is not minimised decides; sheets and modal dialogs are passed over.
    const QWidget* front = desktop::frontOrdinaryWindow(true);
    if (!front) return;
    auto enable = [this](const char* name, bool on) {
        if (QAction* item = m_menuBar->findChild<QAction*>(QLatin1String(name)); item && on)
            item->setEnabled(true);
    };
    enable("WindowMinimize", desktop::hasMinimizeButton(front));
    enable("WindowZoom", desktop::hasZoomButton(front));
}

void KavelinApp::windowMinimize()
{
    // Every document window and modeless dialog, already minimised or not.
    for (QWidget* w : desktop::windowsFrontToBack())
        if (desktop::isOrdinaryWindow(w)) w->showMinimized();
}

void KavelinApp::windowZoom()
{
    // The front one even when it is minimised.
    if (QWidget* w = desktop::frontOrdinaryWindow()) desktop::toggleZoom(w);
}

void KavelinApp::windowBringAllToFront()
{
    desktop::bringAllToFront();
}

void KavelinApp::tarnwickNews()
{
    if (m_online) m_online->showNews();
}

void KavelinApp::helpHelp()
{
    desktop::MessageRequest r;
    r.icon = desktop::MessageIcon::Note;
    r.actionButton = core::multilingual::getString(QStringLiteral("ButtonOK"));
    r.message = core::multilingual::getString(QStringLiteral("HelpNoHelpMessage"));
    r.explanation = core::multilingual::getString(QStringLiteral("AppExplanation"));
    desktop::dialogs().message(r);
}

void KavelinApp::helpTarnwickSupport()
{
    // openUrl refuses anything but a web address, so a broken language file opens nothing.
    desktop::openUrl(QUrl(core::multilingual::getString(QStringLiteral("HelpSupportUrl"))));
}

namespace {

// The release notes with this build's number in place of every marker, written as a fresh file into
// folder. The notes are read as bytes: RTF is not text in any one encoding, and the marker is plain ASCII
// in all of them. Answers the copy's path, or nothing when the notes cannot be read or the copy cannot
// be written whole.
QString copyReleaseNotes(const platform::Item& source, const platform::Item& folder, qint64 build)
{
    if (!source.isFile() || folder.isNull()) return {};
    platform::Result<QByteArray> read = platform::readWholeFile(source.path());
    if (!read) return {};
    QByteArray& bytes = read.value();
    bytes.replace(QByteArrayLiteral("\\{currentBuild\\}"), QByteArray::number(build));

    // The earlier copy is removed first (a link in its place goes, not what it points at), and the new
    // one is created only where nothing stands.
    const QString target = folder.child(source.name()).path();
    QFile::remove(target);
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return {};
    const bool written = out.write(bytes) == bytes.size();
    out.close(); // flushes: a full disk shows here
    if (!written || out.error() != QFileDevice::NoError) {
        out.remove(); // a half copy would open as a damaged document
        return {};
    }
    return target;
}

} // namespace

void KavelinApp::helpReleaseNotes()
{
    const QString copy
        = copyReleaseNotes(core::multilingual::languageFolder().child(QStringLiteral("releaseNotes.rtf")),
            m_tempFolder, getNonReleaseVersion());
    if (copy.isEmpty())
        desktop::beep();
    else
        desktop::openFile(copy);
}

void KavelinApp::showFirstStartMessage()
{
    // Only at the very first start, and only for someone who used the former product on this account.
    if (!m_preferences || m_preferences->applicationStartCount != 1) return;
    if (!platform::Item(core::Preferences::configFolder())
             .child(QStringLiteral("Merivane 2.2 Preferences"))
             .exists())
        return;

    desktop::MessageRequest r;
    r.icon = desktop::MessageIcon::None;
    r.actionButton = core::multilingual::getString(QStringLiteral("ButtonOK"));
    r.alternateButton = core::multilingual::getString(QStringLiteral("ButtonTarnwickSupport"));
    r.message = core::multilingual::getString(QStringLiteral("AppFirstStartMessage"));
    r.explanation = core::multilingual::getString(QStringLiteral("AppFirstStartMessageExplanation"));
    if (desktop::dialogs().message(r) == desktop::MessageAnswer::Alternate) helpTarnwickSupport();
}

void KavelinApp::onUnhandledException(const core::ProgramFault& fault)
{
    programError(fault, QString());
}

void KavelinApp::onAppearanceChanged()
{
    if (m_mainWindowOpen && m_windows) m_windows->refreshMainWindow();
}

bool KavelinApp::event(QEvent* e)
{
    if (e->type() == QEvent::ApplicationPaletteChange) {
        const bool dark = desktop::darkAppearance();
        if (dark != m_dark) {
            m_dark = dark;
            onAppearanceChanged();
        }
    }
    return QApplication::event(e);
}

namespace {

// What the user does to ask for something: a click, a key, a shortcut, a drop.
bool isUserRequest(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

// Every modal window on screen, from the top down: a worker's question (which then answers "cancel"), a
// sheet of the user's own request (which ends as cancelled), the first-start notice.
void closeModalWindows()
{
    // Bounded: a window that will not go stops the search rather than the quit.
    for (int n = 0; n < 64; ++n) {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) return;
        if (auto* dialog = qobject_cast<QDialog*>(w))
            dialog->reject();
        else
            w->close();
        // One that refuses is hidden: a dialog's event loop ends with it.
        if (QApplication::activeModalWidget() == w) w->hide();
        if (QApplication::activeModalWidget() == w) return;
    }
}

} // namespace

bool KavelinApp::notify(QObject* receiver, QEvent* event)
{
    // Once the quit has begun nothing new may start: input goes nowhere (a drop is refused).
    if (core::quitting() && isUserRequest(event->type())) {
        event->ignore();
        return true;
    }
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        onUnhandledException(core::ProgramFault::fromCurrentException());
    }
    return false;
}

namespace {

// The program's alert on the main thread: a beep and a message box saying headlineKey's text above
// explanation.
void showAlert(desktop::MessageIcon icon, const char* headlineKey, const QString& explanation)
{
    desktop::beep();
    desktop::MessageRequest r;
    r.title = core::appName();
    r.icon = icon;
    r.actionButton = core::multilingual::getString(QStringLiteral("ButtonOK"));
    r.message = core::multilingual::getString(QLatin1String(headlineKey));
    r.explanation = explanation;
    desktop::dialogs().message(r);
}

} // namespace

void KavelinApp::error(const QString& explanation)
{
    if (!platform::onMainThread()) {
        ErrorDialog dialog(explanation);
        return;
    }
    showAlert(desktop::MessageIcon::Stop, "AppErrorMessage", explanation);
}

void KavelinApp::note(const QString& explanation)
{
    showAlert(desktop::MessageIcon::Caution, "AppTaskCompletedMessage", explanation);
}

void KavelinApp::programError(const core::ProgramFault& fault, const QString& message)
{
    std::shared_ptr<core::MainThreadExecutor> report = m_online
        ? m_online->reportProgramError(fault, message)
        : std::make_shared<ProgramErrorNotice>(fault, message);
    // The last report is kept by the main thread only; a worker's report has ended when this returns.
    if (platform::onMainThread()) m_lastErrorReport = report;
}

void KavelinApp::playSound(const std::shared_ptr<desktop::Sound>& sound) const
{
    if (!sound || !m_preferences || !m_preferences->soundEffects) return;
    sound->play();
}

void KavelinApp::showFiles(const platform::ItemList& items) const
{
    desktop::showFiles(items);
}

qint64 KavelinApp::getNonReleaseVersion() const
{
    return version::Build != 0 ? version::Build : version::Major;
}

void KavelinApp::requestQuit(bool askUser)
{
    if (isQuitting()) return;
    if (askUser && m_windows && !m_windows->confirmQuit()) return;
    // A signal's quit may have come while the question was open.
    if (!core::beginQuit()) return;
    // Documents waiting for their batch are dropped with the rest of what is new (the batching timer
    // stops on quitStarted).
    m_openFiles.clear();
    emit quitStarted();
    // Every task and every question is cancelled at once: the workers run their cancel paths (partial
    // output to the trash) instead of waiting for answers.
    engine::Task::cancelAll();
    core::MainThreadExecutor::cancelAll();
    closeModalWindows();
    // A worker whose question was on screen is free only when that dialog's work has returned, which
    // happens after this call when the quit came from inside it: the wait starts from there.
    if (core::MainThreadExecutor::serving())
        core::MainThreadExecutor::whenIdle([this] { finishQuit(); });
    else
        finishQuit();
}

bool KavelinApp::isQuitting() const
{
    return core::quitting();
}

void KavelinApp::finishQuit()
{
    // Workers finish their cancel path while the event loop runs.
    core::WorkerThread::waitForAll(10000);
    core::MainThreadExecutor::cancelAll();
    closeAllWindows();
    quit();
}

int KavelinApp::openWindowCount()
{
    int n = 0;
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        if (!w->isVisible()) continue;
        const Qt::WindowType type = w->type();
        if (type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet) ++n;
    }
    return n;
}

void KavelinApp::lastRowClosed()
{
    // The program was started to handle files, and this was the last of them.
    const bool autoQuit = m_preferences && m_preferences->autoQuit;
    if (autoQuit && m_quitAfter.load() && openWindowCount() == 1) armAutoQuit();
}

void KavelinApp::armAutoQuit()
{
    m_autoQuitTimer = std::make_unique<AutoQuitTimer>();
}

void KavelinApp::disarmAutoQuit()
{
    m_autoQuitTimer.reset();
}

std::unique_ptr<core::Preferences> KavelinApp::replacePreferences(
    std::unique_ptr<core::Preferences> preferences)
{
    return std::exchange(m_preferences, std::move(preferences));
}

QMenuBar* KavelinApp::menuBar() const
{
    return m_menuBar.data();
}

void KavelinApp::setMenuBar(QMenuBar* bar)
{
    m_menuBar = bar;
}

platform::ItemList KavelinApp::takeOpenFiles()
{
    return std::exchange(m_openFiles, {});
}

} // namespace app
