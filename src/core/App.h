#pragma once
// The single application object: start-up, quit, and the small services every part of the program uses.
#include "core/AppInterfaces.h"
#include "core/ProgramFault.h"
#include "platform/Item.h"
#include <QApplication>
#include <QHash>
#include <QPointer>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>

class QMenuBar;
class claPreferences;
class claMainThreadExecutor;
class claAutoQuitTimer;
namespace platform {
class Sound;
}

using platform::Item;
using platform::ItemList;

// Where the free-name searches of one run (a step unpacking thousands of entries) stopped counting, per
// folder and name, so that the next search for the same name goes on from there instead of testing every
// name it already handed out. The caller keeps it for as long as the run lasts.
struct FreeNameMemo {
    QHash<QString, QString> Last; // folder and requested name -> the last counted name a search answered
    qint64 Lookups = 0; // names tested by the searches that used this memo
};

// What may hold a free-name search in check: the stop flag of the step it runs for, tested before every
// name it tries, and the memo of its run. A search without them is still bounded.
struct FreeNameSearch {
    const std::atomic<bool>* stop = nullptr;
    FreeNameMemo* memo = nullptr;
};

class KavelinApp : public QApplication {
    Q_OBJECT
public:
    KavelinApp(int& argc, char** argv);
    ~KavelinApp() override;

    // Properties (main thread unless said otherwise).
    std::atomic<bool> QuitAfter { true };
    std::unique_ptr<claPreferences> Preferences;
    ItemList OpenFiles;
    bool Started = false;
    // The password sheet's texts, set by the task that asks just before the sheet is made.
    QString SheetTitle;
    QString SheetMessage;
    std::shared_ptr<claMainThreadExecutor> ErrorExecutor;
    bool AboutWindowOpen = false;
    bool MainWindowOpen = false;
    std::unique_ptr<claAutoQuitTimer> AutoQuitTimer;
    Item TempFolder;
    QPointer<QMenuBar> MenuBar;

    // Events.
    void Event_Open();
    void Event_NewDocument();
    void Event_Close();
    void Event_OpenDocument(const Item& item);
    void Event_EnableMenuItems();
    void Event_UnhandledException(const ProgramFault& fault);
    void Event_AppearanceChanged();

    // The Window menu's commands of the whole application.
    void WindowMinimize();
    void WindowZoom();
    void WindowBringAllToFront();
    // The maker's news, shown at once (the toolbar's News tool and the Help menu).
    void TarnwickNews();
    // The Help menu: the notice that there is no separate help, the support page in the browser, and
    // the release notes of this build opened in their default application.
    void HelpHelp();
    void HelpTarnwickSupport();
    void HelpReleaseNotes();
    // The welcome of users coming from the former product, at the first start only (start-up step 5).
    void ShowFirstStartMessage();

    // Services.
    void Error(const QString& explanation); // any thread; waits for the dialog
    // The error report of an unexpected exception; any thread, waits until the user has answered it.
    void ProgramError(const ProgramFault& fault, const QString& message = {});
    QString GetAppName(bool unused = false) const;
    static QString AppNameFromExecutable(const QString& executableFileName);
    // A name for a new item in folder: name itself while nothing of that name is there, else counted on.
    // Empty when the search was stopped or gave up (MaxFreeNameTries names all taken).
    QString GetUniqueFileName(
        const QString& name, const Item& folder, const FreeNameSearch& search = {}) const;
    static QString AddOneToFileName(const QString& name);
    void PlaySound(const std::shared_ptr<platform::Sound>& sound) const; // any thread
    QString GetUniqueFolderName(
        const QString& name, const Item& folder, const FreeNameSearch& search = {}) const;
    // The same rules for a folder the caller holds open (any descriptor of it, O_PATH too): names are
    // tested relative to it without following links, so a folder renamed or replaced meanwhile does not
    // matter. folderKey names the folder in the memo.
    static QString UniqueFileNameAt(
        int folderFd, const QString& folderKey, const QString& name, const FreeNameSearch& search = {});
    static QString UniqueFolderNameAt(
        int folderFd, const QString& folderKey, const QString& name, const FreeNameSearch& search = {});
    // How many names one search tries before it gives up.
    static constexpr qint64 MaxFreeNameTries = 100000;
    QString FormatByteString(qint64 bytes) const;
    bool LaunchArchiv(const Item& file) const;
    static bool LaunchArchiv(const Item& file, qint64 archives); // any thread: with the preference given
    bool InternalDecodeArchive() const;
    void ShowFiles(const ItemList& items) const; // any thread
    QString GetNotUsedName(const QString& name, const Item& folder, const QString& extension) const;
    qint64 GetNonReleaseVersion() const;
    qint64 DeleteFolder(const Item& folder, bool continueOnError) const;

    // Where the program's resources lie: "Resources" in the parent of the executable's folder.
    Item ResourcesFolder() const;
    Item MultilingualFolder() const { return ResourcesFolder().child(QStringLiteral("Multilingual")); }
    void SetResourcesFolderForTests(const Item& folder) { m_resourcesOverride = folder; }

    // The normal quit. askUser false skips the main window's question (signals, tests). Cancels every
    // task and every worker's question (closing the one on screen and any other modal window), refuses
    // whatever new the user or a second launch asks for, waits for the workers' cancel paths (at most
    // 10 s) and closes the windows. Called from inside a worker's question, it returns at once and the
    // wait runs when that question's dialog has returned: until then the worker cannot move.
    void RequestQuit(bool askUser = true);
    bool IsQuitting() const { return m_quitting.load(); } // any thread

    // What the higher libraries give at start-up, so core depends on nothing above it. Either may stay
    // unset (tests, tools): then nothing is shown, asked or checked, the quit goes on without a question,
    // and an unexpected exception gets the error dialog naming it.
    void SetWindows(AppWindows* windows) { m_windows = windows; }
    void SetOnline(AppOnline* online) { m_online = online; }
    AppWindows* Windows() const { return m_windows; }
    AppOnline* Online() const { return m_online; }

    // What the engine asks the windows while a task runs.
    struct Hooks {
        // The password sheet over the main window, made after SheetTitle and SheetMessage are set; says
        // which button ended it and, for the action button, what was typed.
        struct PasswordAnswer {
            enum class Button { None, Action, Cancel } button = Button::None;
            QString password;
        };
        std::function<PasswordAnswer()> askPassword;
    };
    Hooks hooks;

    bool notify(QObject* receiver, QEvent* event) override;

signals:
    // Documents wait in OpenFiles for their batch: one more came after the start-up, or the start-up has
    // reached the point where the ones handed over before it are taken.
    void documentsWaiting();
    // The quit has begun: nothing new may start from here on.
    void quitStarted();

protected:
    bool event(QEvent* e) override;

private:
    void FinishQuit();

    std::atomic<bool> m_quitting { false };
    bool m_closed = false;
    bool m_tempFolderOurs = false;
    bool m_dark = false;
    Item m_resourcesOverride;
    AppWindows* m_windows = nullptr;
    AppOnline* m_online = nullptr;
};

// The global accessor.
KavelinApp& App();
