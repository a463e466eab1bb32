#include "online/OnlineSetup.h"
#include "core/App.h"
#include "online/Services.h"
#include "online/claNews.h"
#include "online/claProgramError.h"
#include "online/claSearchForUpdates.h"
#include "ui/MainMenu.h"

void InstallOnlineServices()
{
    // A mistyped loopback origin is told at start, not at the first request, which may never come.
    services::OriginOverride();
    // The checks own themselves until their reply or failure has been handled.
    App().hooks.startUpdateCheck = [] { new claSearchForUpdates(false); };
    if (MainMenu* menu = MainMenu::Installed()) {
        menu->AddHandler(QStringLiteral("HelpSearchForUpdates"), [] {
            new claSearchForUpdates(true);
            return true;
        });
    }
    App().hooks.startNewsCheck = [] { new claNews(false); };
    App().hooks.tarnwickNews = [] { new claNews(true); };
    App().hooks.reportProgramError = [](const ProgramFault& fault, const QString& message) {
        return std::make_shared<claProgramError>(fault, message);
    };
}
