#pragma once
// What the higher libraries give the application object, once, at start-up: the application object lives
// below them and reaches their windows and services only through these.
#include <QString>
#include <memory>

namespace core {
class MainThreadExecutor;
}
namespace core {
struct ProgramFault;
}

namespace app {

// The windows (ui).
class AppWindows {
public:
    virtual ~AppWindows() = default;
    virtual void showMainWindow() = 0;
    virtual void refreshMainWindow() = 0; // after an appearance change: toolbar tools, then a repaint
    virtual bool confirmQuit() = 0; // the main window's question; true: go on quitting
};

// The services that talk to the maker's server (online).
class AppOnline {
public:
    virtual ~AppOnline() = default;
    virtual void startUpdateCheck() = 0; // start-up step 9, the silent update check
    virtual void startNewsCheck() = 0; // start-up step 10
    virtual void showNews() = 0; // the news window, shown at once
    // The error report of an unexpected exception, run on the main thread (the calling worker waits).
    virtual std::shared_ptr<core::MainThreadExecutor> reportProgramError(
        const core::ProgramFault& fault, const QString& message)
        = 0;
};

} // namespace app
