#pragma once

#include "LocalDatabase/Stores/DeviceSettingsRepository.h"
#include "LocalDatabase/Stores/UserSettingsRepository.h"
#include "Sync/AcknowledgedOrganizationSettingsRepository.h"
#include "LocalDatabase/Stores/OrganizationSettingsRepository.h"
#include "VPN/AlwaysOnVPNConfigurationProtocol.h"

#include "platform/concurrency/NotificationCenter.h"

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

// Acts on every stored change of the organization settings: the first change after a
// sign-in is acknowledged silently, a forced always-on VPN is applied to the device settings
// and the kill switch, and a change of the forced threat block is announced.
//
// Its handlers and fields live on the main queue: notifications posted elsewhere hop there.
class OrganizationSettingsObserver : public std::enable_shared_from_this<OrganizationSettingsObserver> {
public:
    struct Dependencies {
        std::shared_ptr<OrganizationSettingsRepository> organizationSettingsRepository;
        std::shared_ptr<AcknowledgedOrganizationSettingsRepository> acknowledgedOrganizationSettingsRepository;
        std::shared_ptr<UserSettingsRepository> userSettingsRepository;
        std::shared_ptr<DeviceSettingsRepository> deviceSettingsRepository;
        std::shared_ptr<AlwaysOnVPNConfigurationProtocol> alwaysOnVPNConfiguration;
    };

    // Builds the observer and starts observing.
    static std::shared_ptr<OrganizationSettingsObserver> make(Dependencies dependencies);

    const Dependencies dependencies;

    const std::optional<std::vector<OrganizationSetting>>& currentSettings() const { return currentSettings_; }
    bool hasJustLoggedIn() const { return hasJustLoggedIn_; }

    void didLogin() { hasJustLoggedIn_ = true; }
    void handleOrganizationSettingsChange();
    void applyAlwaysOnVPNEnforcement();
    void notifyThreatBlockEnforcementChange();

private:
    explicit OrganizationSettingsObserver(Dependencies dependencies) : dependencies(std::move(dependencies)) {}
    void startObserving();

    std::optional<std::vector<OrganizationSetting>> currentSettings_;
    bool hasJustLoggedIn_ = false;
    std::vector<platform::ObserverToken> observers_;
};

} // namespace velmora
