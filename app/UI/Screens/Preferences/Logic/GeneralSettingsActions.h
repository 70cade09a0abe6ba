#pragma once

#include "Core/AnalyticsTracker.h"
#include "Core/LaunchAgent/LaunchAgentManager.h"
#include "Core/Logger/LineLogger.h"
#include "LocalDatabase/Stores/DeviceSettingsRepository.h"
#include "LocalDatabase/Stores/UserSettingsRepository.h"
#include "Sync/ThreatBlockManager.h"
#include "UI/Screens/Preferences/Logic/GeneralSettingsDataProvider.h"
#include "UI/Screens/Preferences/Logic/SettingsScreenPresenting.h"
#include "VPN/AlwaysOnVPNConfigurationProtocol.h"
#include "VPN/VPNStatus.h"

#include <functional>
#include <memory>

namespace velmora {

// The General tab's view, as its decisions use it.
class GeneralSettingsPresenting : public SettingsScreenPresenting {
public:
    // The always-on confirmation dialog in its own window: "enable" and "maybe later" close
    // it and run their action; closing the window by other means runs onClose.
    virtual void presentAlwaysOnDialog(std::function<void()> onEnable, std::function<void()> onLater,
                                       std::function<void()> onClose) = 0;
};

// What the General tab does with a switch change: launch at login (refused while other
// copies of the application are registered), threat block (confirmed while a tunnel is up
// or coming up), always-on VPN (confirmed in a dialog when turned on). Every change ends
// with a reload, so a refused or cancelled change shows the stored state again. An
// always-on change the helper does not confirm is taken back (the switch shows the state
// still in force), unless the member has changed the switch again meanwhile.
class GeneralSettingsActions : public GeneralSettingsDataProviderDelegate,
                               public std::enable_shared_from_this<GeneralSettingsActions> {
public:
    struct Dependencies {
        std::function<VPNStatus()> vpnStatus;
        std::shared_ptr<ThreatBlockManager> threatBlockManager;
        std::shared_ptr<AlwaysOnVPNConfigurationProtocol> alwaysOnVPNConfiguration;
        std::shared_ptr<DeviceSettingsRepository> deviceSettingsRepository;
        std::shared_ptr<UserSettingsRepository> userSettingsRepository;
        std::shared_ptr<LaunchAgentManager> launchAgent;
        std::shared_ptr<AnalyticsTracker> tallyra;
        std::shared_ptr<LineLogger> logger; // LineLogger::shared() when none
    };

    explicit GeneralSettingsActions(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

    std::weak_ptr<GeneralSettingsPresenting> view;

    void launchAtLoginDidChange(bool value) override;
    void threatBlockDidChange(bool value) override;
    void alwaysOnVPNDidChange(bool value) override;
    // The confirmed enabling of always-on VPN; auto-connect at launch comes on with it.
    void enableAlwaysOnVPN();

private:
    void reload();
    void applyThreatBlock(bool value);
    // Stores the member's always-on choice and pushes it to the helper.
    void storeAlwaysOn(bool value);
    LineLogger& logger() const;

    Dependencies dependencies_;
};

} // namespace velmora
