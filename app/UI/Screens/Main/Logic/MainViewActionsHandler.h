#pragma once

#include "Auth/URLOpener.h"
#include "VPN/AppStateProviding.h"
#include "LocalDatabase/Stores/UserSettingsRepository.h"
#include "UI/Screens/Main/Logic/GatewayConnectionControl.h"
#include "UI/App/Logic/MainViewActionsHandlerDelegate.h"

#include <memory>
#include <string>

namespace velmora {

// The services through which everything clickable on the main screen acts. It keeps no
// state besides them and its weakly held delegate (the app coordinator).
class MainViewActionsHandler {
public:
    MainViewActionsHandler(std::shared_ptr<AppStateProviding> appStateManager,
                           std::shared_ptr<GatewayConnectionControl> connectionHelper,
                           std::shared_ptr<UserSettingsRepository> userSettingsRepository,
                           std::weak_ptr<MainViewActionsHandlerDelegate> delegate,
                           std::shared_ptr<URLOpener> urlOpener);

    const std::shared_ptr<AppStateProviding> appStateManager;
    const std::shared_ptr<GatewayConnectionControl> connectionHelper;
    const std::shared_ptr<UserSettingsRepository> userSettingsRepository;
    std::weak_ptr<MainViewActionsHandlerDelegate> delegate;
    const std::shared_ptr<URLOpener> urlOpener;

    // There is no system security pane here: the member gets the help page on repairing
    // the tunnel service instead.
    void openSecuritySettings();
    // The delegate's preferences, when the delegate still exists.
    void openPreferences(const std::optional<std::vector<ForcedOrganizationSetting>>& enabledSettings = std::nullopt,
                         const std::optional<std::vector<ForcedOrganizationSetting>>& disabledSettings = std::nullopt);

    static std::string securitySettingsURL();
};

} // namespace velmora
