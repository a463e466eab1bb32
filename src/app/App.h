#pragma once
// The single application object: start-up, quit, and the small services every part of the program uses.
#include "app/AppInterfaces.h"
#include "core/ProgramFault.h"
#include "platform/Item.h"
#include <QApplication>
#include <QPointer>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>

class QMenuBar;
namespace core {
class Preferences;
}
namespace core {
class MainThreadExecutor;
}

namespace app {

class AutoQuitTimer;

} // namespace app

namespace desktop {
class Sound;
}

namespace app {

using platform::Item;
using platform::ItemList;

class KavelinApp : public QApplication {
    Q_OBJECT
public:
    KavelinApp(int& argc, char** argv);
    ~KavelinApp() override;

    // Whether the program quits once its last operation has ended: it was started to handle files, and
    // the user has asked for nothing of their own since (any thread).
    bool quitAfter() const { return m_quitAfter.load(); }
    void setQuitAfter(bool quitAfter) { m_quitAfter = quitAfter; }

    // The preferences in use; null until the start-up has made them.
    core::Preferences* preferences() const { return m_preferences.get(); }
    // Puts preferences in place of the ones in use (tools and tests that start like the program) and
    // answers those.
    std::unique_ptr<core::Preferences> replacePreferences(std::unique_ptr<core::Preferences> preferences);

    // Documents handed over that wait for their batch.
    const platform::ItemList& openFiles() const { return m_openFiles; }
    // Takes the waiting documents off the list: they are the batch, whatever comes later waits for the
    // next one.
    platform::ItemList takeOpenFiles();

    // The start-up has shown the main window and taken the documents handed over before it: from here on
    // each document handed over starts a batch.
    bool started() const { return m_started; }
    void setStarted(bool started) { m_started = started; }

    // The error report shown last on the main thread.
    std::shared_ptr<core::MainThreadExecutor> lastErrorReport() const { return m_lastErrorReport; }

    // Whether the main window is open; the main window says so as it opens and closes.
    bool mainWindowOpen() const { return m_mainWindowOpen; }
    void setMainWindowOpen(bool open) { m_mainWindowOpen = open; }

    // The last row of the operations list has gone: arms the auto-quit when the program was started to
    // handle files and no window besides the main window is open (main thread).
    void lastRowClosed();
    bool autoQuitArmed() const { return m_autoQuitTimer != nullptr; }
    // Arms the auto-quit whatever the state: the quit is asked for two seconds from now.
    void armAutoQuit();
    void disarmAutoQuit();
    // Windows the user sees: the auto-quit waits while any window besides the main window is open.
    static int openWindowCount();

    // This run's own temporary folder (null when it could not be made).
    platform::Item tempFolder() const { return m_tempFolder; }
    void setTempFolder(const platform::Item& folder) { m_tempFolder = folder; }

    // The program's menu bar, once the user interface has installed it.
    QMenuBar* menuBar() const;
    void setMenuBar(QMenuBar* bar);

    // Events.
    void onOpen();
    void onNewDocument();
    void onClose();
    void onOpenDocument(const platform::Item& item);
    void onEnableMenuItems();
    void onUnhandledException(const core::ProgramFault& fault);
    void onAppearanceChanged();

    // The Window menu's commands of the whole application.
    void windowMinimize();
    void windowZoom();
    void windowBringAllToFront();
    // The maker's news, shown at once (the toolbar's News tool and the Help menu).
    void tarnwickNews();
    // The Help menu: the notice that there is no separate help, the support page in the browser, and
    // the release notes of this build opened in their default application.
    void helpHelp();
    void helpTarnwickSupport();
    void helpReleaseNotes();
    // The welcome of users coming from the former product, at the first start only (start-up step 5).
    void showFirstStartMessage();
    // Start-up steps 2 and 3/4, also for the tools that start like the program. The preferences object's
    // file is read, unless Shift is held: then it is left at its defaults and the reset sound plays.
    void loadPreferences();
    // Loads the language and sets the menu texts in it; without any language to load, beeps, shows the
    // fixed message and answers false (the caller quits).
    bool loadLanguage(const platform::Item& folder, const QString& language);

    // Services.
    void error(const QString& explanation); // any thread; waits for the dialog
    // What a completed operation left undone, under the words that it was completed; main thread.
    void note(const QString& explanation);
    // The error report of an unexpected exception; any thread, waits until the user has answered it.
    void programError(const core::ProgramFault& fault, const QString& message = {});
    void playSound(const std::shared_ptr<desktop::Sound>& sound) const; // any thread
    void showFiles(const platform::ItemList& items) const; // any thread
    qint64 getNonReleaseVersion() const;

    // The normal quit. askUser false skips the main window's question (signals, tests). Cancels every
    // task and every worker's question (closing the one on screen and any other modal window), refuses
    // whatever new the user or a second launch asks for, waits for the workers' cancel paths (at most
    // 10 s) and closes the windows. Called from inside a worker's question, it returns at once and the
    // wait runs when that question's dialog has returned: until then the worker cannot move.
    void requestQuit(bool askUser = true);
    bool isQuitting() const; // any thread (core::quitting)

    // What the higher libraries give at start-up, so core depends on nothing above it. Either may stay
    // unset (tests, tools): then nothing is shown, asked or checked, the quit goes on without a question,
    // and an unexpected exception gets the error dialog naming it.
    void setWindows(AppWindows* windows) { m_windows = windows; }
    void setOnline(AppOnline* online) { m_online = online; }
    AppWindows* appWindows() const { return m_windows; }
    AppOnline* appOnline() const { return m_online; }

    bool notify(QObject* receiver, QEvent* event) override;

signals:
    // Documents wait in openFiles() for their batch: one more came after the start-up, or the start-up has
    // reached the point where the ones handed over before it are taken.
    void documentsWaiting();
    // The quit has begun: nothing new may start from here on.
    void quitStarted();

protected:
    bool event(QEvent* e) override;

private:
    void finishQuit();

    std::atomic<bool> m_quitAfter { true };
    std::unique_ptr<core::Preferences> m_preferences;
    platform::ItemList m_openFiles;
    bool m_started = false;
    std::shared_ptr<core::MainThreadExecutor> m_lastErrorReport;
    bool m_mainWindowOpen = false;
    std::unique_ptr<AutoQuitTimer> m_autoQuitTimer;
    platform::Item m_tempFolder;
    QPointer<QMenuBar> m_menuBar;
    bool m_closed = false;
    bool m_tempFolderOurs = false;
    int m_tempFolderLock
        = -1; // holds the lock on the temporary folder that tells other runs this one is alive
    bool m_dark = false;
    AppWindows* m_windows = nullptr;
    AppOnline* m_online = nullptr;
};

// The global accessor.
KavelinApp& kavelinApp();

// Sets the 25 menu texts of kavelinApp().menuBar(), found by objectName, from the language loaded last.
void localizeMenu();

} // namespace app
