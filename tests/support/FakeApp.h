#pragma once
// Stand-ins for the windows and the online services of the application object, given to it for as long as
// they live; what was given before comes back afterwards. A function left unset passes the call on to what
// was given before (or does nothing, and a quit goes on, when nothing was).
#include "app/App.h"
#include <functional>

namespace testsupport {

class FakeAppWindows final : public app::AppWindows {
public:
    FakeAppWindows()
        : m_saved(app::kavelinApp().appWindows())
    {
        app::kavelinApp().setWindows(this);
    }
    ~FakeAppWindows() override { app::kavelinApp().setWindows(m_saved); }
    FakeAppWindows(const FakeAppWindows&) = delete;
    FakeAppWindows& operator=(const FakeAppWindows&) = delete;

    std::function<void()> onShowMainWindow;
    std::function<void()> onRefreshMainWindow;
    std::function<bool()> onConfirmQuit;

    void showMainWindow() override
    {
        if (onShowMainWindow)
            onShowMainWindow();
        else if (m_saved)
            m_saved->showMainWindow();
    }
    void refreshMainWindow() override
    {
        if (onRefreshMainWindow)
            onRefreshMainWindow();
        else if (m_saved)
            m_saved->refreshMainWindow();
    }
    bool confirmQuit() override
    {
        if (onConfirmQuit) return onConfirmQuit();
        return !m_saved || m_saved->confirmQuit();
    }

private:
    app::AppWindows* m_saved;
};

class FakeAppOnline final : public app::AppOnline {
public:
    FakeAppOnline()
        : m_saved(app::kavelinApp().appOnline())
    {
        app::kavelinApp().setOnline(this);
    }
    ~FakeAppOnline() override { app::kavelinApp().setOnline(m_saved); }
    FakeAppOnline(const FakeAppOnline&) = delete;
    FakeAppOnline& operator=(const FakeAppOnline&) = delete;

    std::function<void()> onStartUpdateCheck;
    std::function<void()> onStartNewsCheck;
    std::function<void()> onShowNews;

    void startUpdateCheck() override
    {
        if (onStartUpdateCheck)
            onStartUpdateCheck();
        else if (m_saved)
            m_saved->startUpdateCheck();
    }
    void startNewsCheck() override
    {
        if (onStartNewsCheck)
            onStartNewsCheck();
        else if (m_saved)
            m_saved->startNewsCheck();
    }
    void showNews() override
    {
        if (onShowNews)
            onShowNews();
        else if (m_saved)
            m_saved->showNews();
    }
    std::shared_ptr<core::MainThreadExecutor> reportProgramError(
        const core::ProgramFault& fault, const QString& message) override
    {
        // Nothing reports a fault while a fake without a report of its own is given.
        return m_saved ? m_saved->reportProgramError(fault, message) : nullptr;
    }

private:
    app::AppOnline* m_saved;
};

} // namespace testsupport
