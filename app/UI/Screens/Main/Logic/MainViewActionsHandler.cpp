#include "UI/Screens/Main/Logic/MainViewActionsHandler.h"

#include "Core/ServiceHosts.h"

namespace velmora {

MainViewActionsHandler::MainViewActionsHandler(std::shared_ptr<AppStateProviding> appStateManager,
                                               std::shared_ptr<GatewayConnectionControl> connectionHelper,
                                               std::shared_ptr<UserSettingsRepository> userSettingsRepository,
                                               std::weak_ptr<MainViewActionsHandlerDelegate> delegate,
                                               std::shared_ptr<URLOpener> urlOpener)
    : appStateManager(std::move(appStateManager)),
      connectionHelper(std::move(connectionHelper)),
      userSettingsRepository(std::move(userSettingsRepository)),
      delegate(std::move(delegate)),
      urlOpener(std::move(urlOpener)) {}

std::string MainViewActionsHandler::securitySettingsURL() {
    return std::string("https://") + ServiceHosts::helpHost + ServiceHosts::tunnelServiceHelpPath;
}

void MainViewActionsHandler::openSecuritySettings() {
    if (urlOpener) urlOpener->open(securitySettingsURL(), [](bool) {});
}

void MainViewActionsHandler::openPreferences(const std::optional<std::vector<ForcedOrganizationSetting>>& enabledSettings,
                                             const std::optional<std::vector<ForcedOrganizationSetting>>& disabledSettings) {
    if (auto target = delegate.lock()) target->openPreferences(enabledSettings, disabledSettings);
}

} // namespace velmora
