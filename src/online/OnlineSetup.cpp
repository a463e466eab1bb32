#include "online/OnlineSetup.h"
#include "app/App.h"
#include "online/Services.h"
#include "online/claNews.h"
#include "online/claProgramError.h"
#include "online/claSearchForUpdates.h"
#include "ui/MainMenu.h"

namespace {

// The checks own themselves until their reply or failure has been handled.
class OnlineServices final : public AppOnline {
public:
    void startUpdateCheck() override { new claSearchForUpdates(false); }
    void startNewsCheck() override { new claNews(false); }
    void showNews() override { new claNews(true); }
    std::shared_ptr<claMainThreadExecutor> reportProgramError(
        const ProgramFault& fault, const QString& message) override
    {
        return std::make_shared<claProgramError>(fault, message);
    }
};

} // namespace

void InstallOnlineServices()
{
    // A mistyped loopback origin is told at start, not at the first request, which may never come.
    services::OriginOverride();
    static OnlineServices online;
    App().SetOnline(&online);
    if (MainMenu* menu = MainMenu::Installed()) {
        menu->AddHandler(QStringLiteral("HelpSearchForUpdates"), [] {
            new claSearchForUpdates(true);
            return true;
        });
    }
}
