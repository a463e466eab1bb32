#include "app/App.h"
#include "app/Pictures.h"
#include "app/claAutoQuitTimer.h"
#include "core/Multilingual.h"
#include "core/Runtime.h"
#include "core/Version.h"
#include "core/claMainThreadExecutor.h"
#include "core/claPreferences.h"
#include "core/claThread.h"
#include "desktop/Desktop.h"
#include "desktop/Dialogs.h"
#include "desktop/Sound.h"
#include "desktop/Windows.h"
#include "engine/claTaskThread.h"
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

namespace {
KavelinApp* g_app = nullptr;

// Shows the error dialog of a worker on the main thread while the worker waits.
class claErrorDialog final : public claMainThreadExecutor {
public:
    explicit claErrorDialog(const QString& text)
        : Text(text)
    {
        Execute();
    }

protected:
    void Run() override { App().Error(Text); }

private:
    QString Text;
};

} // namespace

// The error dialog naming an unexpected exception, for a program without the error report (the headless
// driver, tests of the lower libraries).
class claProgramErrorNotice final : public claMainThreadExecutor {
public:
    claProgramErrorNotice(const ProgramFault& fault, const QString& message)
        : Fault(fault)
        , Message(message)
    {
        Execute();
    }

protected:
    void Run() override
    {
        QString text = Message;
        if (!text.isEmpty()) text += QStringLiteral("\n\n");
        text += Fault.type;
        if (!Fault.message.isEmpty()) text += QStringLiteral(": ") + Fault.message;
        App().Error(text);
    }

private:
    ProgramFault Fault;
    QString Message;
};

KavelinApp& App()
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
    m_dark = platform::darkAppearance();
    connect(this, &QCoreApplication::aboutToQuit, this, [this] { Event_Close(); });
    // Faults caught outside any task (a worker's, a hand-off's) get the program's error report.
    core::setFaultReporter(
        [this](const ProgramFault& fault, const QString& message) { ProgramError(fault, message); });
}

KavelinApp::~KavelinApp()
{
    Event_Close();
    core::setFaultReporter({});
    g_app = nullptr;
}

void KavelinApp::LoadPreferences()
{
    const bool reset = platform::shiftHeld();
    m_preferences->Load(reset);
    // SoundEffects is at its default after the reset, so the reset is audible.
    if (reset) PlaySound(sndResetPreferences());
}

bool KavelinApp::LoadLanguage(const Item& folder, const QString& language)
{
    if (Multilingual::Initialize(folder, language)) {
        LocalizeMenu();
        return true;
    }
    platform::beep();
    platform::MessageRequest r;
    r.icon = platform::MessageIcon::Stop;
    r.actionButton = QStringLiteral("OK");
    r.message = Multilingual::MissingLanguageMessage(folder);
    platform::dialogs().message(r);
    return false;
}

void KavelinApp::Event_Open()
{
    try {
        // A temporary folder of this run's own, taken with an atomic mkdir: two runs never share one.
        m_tempFolder = core::createRunFolder(
            QDir::tempPath() + QLatin1Char('/') + core::appName() + QStringLiteral(" Temp "),
            &m_tempFolderLock);
        m_tempFolderOurs = !m_tempFolder.isNull();

        // Holding Shift while the program starts resets the preferences.
        m_preferences = std::make_unique<claPreferences>();
        LoadPreferences();

        // Without a language file there is nothing to show the user in: the run ends.
        m_preferences->Language = Multilingual::SystemLanguage();
        if (!LoadLanguage(core::multilingualFolder(), m_preferences->Language)) {
            QTimer::singleShot(0, this, [this] { RequestQuit(false); });
            return;
        }

        ShowFirstStartMessage();
        // A quit (a signal) while the notice was up ends the start-up here: a run that never started
        // writes no preferences.
        if (IsQuitting()) return;
        if (m_windows) m_windows->showMainWindow();
        // Documents handed over while the program started wait until the main window is there.
        emit documentsWaiting();
        m_started = true;
        // The maker's news waits until the program has been started three times.
        if (m_preferences->SearchForUpdates && m_online) m_online->startUpdateCheck();
        if (m_preferences->ApplicationStartCount >= 3 && m_online) m_online->startNewsCheck();
    } catch (...) {
        const bool windowShown = m_mainWindowOpen;
        Event_UnhandledException(ProgramFault::FromCurrentException());
        // A program without a window cannot be reached: a failed start ends the run.
        if (!windowShown) QTimer::singleShot(0, this, [this] { RequestQuit(false); });
    }
}

void KavelinApp::Event_NewDocument()
{
    if (IsQuitting()) return;
    m_quitAfter = false;
}

void KavelinApp::Event_OpenDocument(const Item& item)
{
    if (IsQuitting()) return; // the quit refuses every new request
    m_openFiles.append(item);
    if (m_started) emit documentsWaiting();
}

void KavelinApp::Event_Close()
{
    if (m_closed) return;
    m_closed = true;
    if (m_started && m_preferences) m_preferences->Save();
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

void KavelinApp::Event_EnableMenuItems()
{
    if (!m_menuBar) return;
    // The front window that is not minimised decides; sheets and modal dialogs are passed over.
    const QWidget* front = platform::frontOrdinaryWindow(true);
    if (!front) return;
    auto enable = [this](const char* name, bool on) {
        if (QAction* item = m_menuBar->findChild<QAction*>(QLatin1String(name)); item && on)
            item->setEnabled(true);
    };
    enable("WindowMinimize", platform::hasMinimizeButton(front));
    enable("WindowZoom", platform::hasZoomButton(front));
}

void KavelinApp::WindowMinimize()
{
    // Every document window and modeless dialog, already minimised or not.
    for (QWidget* w : platform::windowsFrontToBack())
        if (platform::isOrdinaryWindow(w)) w->showMinimized();
}

void KavelinApp::WindowZoom()
{
    // The front one even when it is minimised.
    if (QWidget* w = platform::frontOrdinaryWindow()) platform::toggleZoom(w);
}

void KavelinApp::WindowBringAllToFront()
{
    platform::bringAllToFront();
}

void KavelinApp::TarnwickNews()
{
    if (m_online) m_online->showNews();
}

void KavelinApp::HelpHelp()
{
    platform::MessageRequest r;
    r.icon = platform::MessageIcon::Note;
    r.actionButton = Multilingual::GetString(QStringLiteral("ButtonOK"));
    r.message = Multilingual::GetString(QStringLiteral("HelpNoHelpMessage"));
    r.explanation = Multilingual::GetString(QStringLiteral("AppExplanation"));
    platform::dialogs().message(r);
}

void KavelinApp::HelpTarnwickSupport()
{
    // openUrl refuses anything but a web address, so a broken language file opens nothing.
    platform::openUrl(QUrl(Multilingual::GetString(QStringLiteral("HelpSupportUrl"))));
}

namespace {

// The release notes with this build's number in place of every marker, written as a fresh file into
// folder. The notes are read as bytes: RTF is not text in any one encoding, and the marker is plain ASCII
// in all of them. Answers the copy's path, or nothing when the notes cannot be read or the copy cannot
// be written whole.
QString copyReleaseNotes(const Item& source, const Item& folder, qint64 build)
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

void KavelinApp::HelpReleaseNotes()
{
    const QString copy
        = copyReleaseNotes(Multilingual::languageFolder().child(QStringLiteral("releaseNotes.rtf")),
            m_tempFolder, GetNonReleaseVersion());
    if (copy.isEmpty())
        platform::beep();
    else
        platform::openFile(copy);
}

void KavelinApp::ShowFirstStartMessage()
{
    // Only at the very first start, and only for someone who used the former product on this account.
    if (!m_preferences || m_preferences->ApplicationStartCount != 1) return;
    if (!Item(claPreferences::ConfigFolder()).child(QStringLiteral("Merivane 2.2 Preferences")).exists())
        return;

    platform::MessageRequest r;
    r.icon = platform::MessageIcon::None;
    r.actionButton = Multilingual::GetString(QStringLiteral("ButtonOK"));
    r.alternateButton = Multilingual::GetString(QStringLiteral("ButtonTarnwickSupport"));
    r.message = Multilingual::GetString(QStringLiteral("AppFirstStartMessage"));
    r.explanation = Multilingual::GetString(QStringLiteral("AppFirstStartMessageExplanation"));
    if (platform::dialogs().message(r) == platform::MessageAnswer::Alternate) HelpTarnwickSupport();
}

void KavelinApp::Event_UnhandledException(const ProgramFault& fault)
{
    ProgramError(fault, QString());
}

void KavelinApp::Event_AppearanceChanged()
{
    if (m_mainWindowOpen && m_windows) m_windows->refreshMainWindow();
}

bool KavelinApp::event(QEvent* e)
{
    if (e->type() == QEvent::ApplicationPaletteChange) {
        const bool dark = platform::darkAppearance();
        if (dark != m_dark) {
            m_dark = dark;
            Event_AppearanceChanged();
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
        Event_UnhandledException(ProgramFault::FromCurrentException());
    }
    return false;
}

namespace {

// The program's alert on the main thread: a beep and a message box saying headlineKey's text above
// explanation.
void showAlert(platform::MessageIcon icon, const char* headlineKey, const QString& explanation)
{
    platform::beep();
    platform::MessageRequest r;
    r.title = core::appName();
    r.icon = icon;
    r.actionButton = Multilingual::GetString(QStringLiteral("ButtonOK"));
    r.message = Multilingual::GetString(QLatin1String(headlineKey));
    r.explanation = explanation;
    platform::dialogs().message(r);
}

} // namespace

void KavelinApp::Error(const QString& explanation)
{
    if (!platform::onMainThread()) {
        claErrorDialog dialog(explanation);
        return;
    }
    showAlert(platform::MessageIcon::Stop, "AppErrorMessage", explanation);
}

void KavelinApp::Note(const QString& explanation)
{
    showAlert(platform::MessageIcon::Caution, "AppTaskCompletedMessage", explanation);
}

void KavelinApp::ProgramError(const ProgramFault& fault, const QString& message)
{
    std::shared_ptr<claMainThreadExecutor> report = m_online
        ? m_online->reportProgramError(fault, message)
        : std::make_shared<claProgramErrorNotice>(fault, message);
    // The last report is kept by the main thread only; a worker's report has ended when this returns.
    if (platform::onMainThread()) m_lastErrorReport = report;
}

void KavelinApp::PlaySound(const std::shared_ptr<platform::Sound>& sound) const
{
    if (!sound || !m_preferences || !m_preferences->SoundEffects) return;
    sound->play();
}

void KavelinApp::ShowFiles(const ItemList& items) const
{
    platform::showFiles(items);
}

qint64 KavelinApp::GetNonReleaseVersion() const
{
    return version::Build != 0 ? version::Build : version::Major;
}

void KavelinApp::RequestQuit(bool askUser)
{
    if (IsQuitting()) return;
    if (askUser && m_windows && !m_windows->confirmQuit()) return;
    // A signal's quit may have come while the question was open.
    if (!core::beginQuit()) return;
    // Documents waiting for their batch are dropped with the rest of what is new (the batching timer
    // stops on quitStarted).
    m_openFiles.clear();
    emit quitStarted();
    // Every task and every question is cancelled at once: the workers run their cancel paths (partial
    // output to the trash) instead of waiting for answers.
    claTaskThread::CancelAll();
    claMainThreadExecutor::CancelAll();
    closeModalWindows();
    // A worker whose question was on screen is free only when that dialog's work has returned, which
    // happens after this call when the quit came from inside it: the wait starts from there.
    if (claMainThreadExecutor::Serving())
        claMainThreadExecutor::WhenIdle([this] { FinishQuit(); });
    else
        FinishQuit();
}

bool KavelinApp::IsQuitting() const
{
    return core::quitting();
}

void KavelinApp::FinishQuit()
{
    // Workers finish their cancel path while the event loop runs.
    claThread::WaitForAll(10000);
    claMainThreadExecutor::CancelAll();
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

void KavelinApp::LastRowClosed()
{
    // The program was started to handle files, and this was the last of them.
    const bool autoQuit = m_preferences && m_preferences->AutoQuit;
    if (autoQuit && m_quitAfter.load() && openWindowCount() == 1) armAutoQuit();
}

void KavelinApp::armAutoQuit()
{
    m_autoQuitTimer = std::make_unique<claAutoQuitTimer>();
}

void KavelinApp::disarmAutoQuit()
{
    m_autoQuitTimer.reset();
}

std::unique_ptr<claPreferences> KavelinApp::replacePreferences(std::unique_ptr<claPreferences> preferences)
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

ItemList KavelinApp::takeOpenFiles()
{
    return std::exchange(m_openFiles, {});
}
