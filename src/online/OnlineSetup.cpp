#include "online/OnlineSetup.h"
#include "app/App.h"
#include "online/ErrorReport.h"
#include "online/NewsConnection.h"
#include "online/Services.h"
#include "online/UpdateConnection.h"
#include "ui/MainMenu.h"

namespace online {

namespace {

// The checks own themselves until their reply or failure has been handled.
class OnlineServices final : public app::AppOnline {
public:
    void startUpdateCheck() override { new UpdateConnection(false); }
    void startNewsCheck() override { new NewsConnection(false); }
    void showNews() override { new NewsConnection(true); }
    std::shared_ptr<core::MainThreadExecutor> reportProgramError(
        const core::ProgramFault& fault, const QString& message) override
    {
        return std::make_shared<ErrorReport>(fault, message);
    }
};

} // namespace

void installOnlineServices()
{
    // A mistyped loopback origin is told at start, not at the first request, which may never come.
    services::originOverride();
    static OnlineServices online;
    app::kavelinApp().setOnline(&online);
    if (ui::MainMenu* menu = ui::MainMenu::installed()) {
        menu->addHandler(QStringLiteral("HelpSearchForUpdates"), [] {
            new UpdateConnection(true);
            return true;
        });
    }
}

} // namespace online
