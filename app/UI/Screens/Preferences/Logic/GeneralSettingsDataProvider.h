#pragma once

#include "Core/AppSettings.h"
#include "Core/AppVersionCheck.h"
#include "LocalDatabase/Stores/DeviceSettingsRepository.h"
#include "Sync/ThreatBlockManager.h"
#include "UI/Screens/Preferences/Logic/SettingsItems.h"
#include "VPN/AlwaysOnVPNConfiguration.h"

#include "platform/concurrency/NotificationCenter.h"

#include <functional>
#include <memory>

namespace velmora {

// The General tab's switches reach the screen through this.
class GeneralSettingsDataProviderDelegate {
public:
    virtual ~GeneralSettingsDataProviderDelegate() = default;
    virtual void launchAtLoginDidChange(bool value) = 0;
    virtual void threatBlockDidChange(bool value) = 0;
    virtual void alwaysOnVPNDidChange(bool value) = 0;
};

// Turns the General tab's stored state into settings items: an app-version warning, the
// managed-by-organization notice, and the four switches (launch at login, threat block,
// status notifications, always-on VPN).
class GeneralSettingsDataProvider : public std::enable_shared_from_this<GeneralSettingsDataProvider> {
public:
    struct Dependencies {
        std::shared_ptr<ThreatBlockManager> threatBlockManager;
        std::shared_ptr<AlwaysOnVPNConditionProvider> alwaysOnVPNConfiguration;
        std::shared_ptr<DeviceSettingsRepository> deviceSettingsRepository;
        std::shared_ptr<AppSettings> appSettings;
        std::function<AppVersionCheck::Status()> appVersionStatus;
        std::function<bool()> isLaunchAtLoginEnabled;
        platform::NotificationCenter* center = nullptr; // the default centre when none
    };

    // Starts observing app-version status changes, which rebuild the screen.
    static std::shared_ptr<GeneralSettingsDataProvider> make(Dependencies dependencies);

    std::weak_ptr<GeneralSettingsDataProviderDelegate> delegate;

    std::vector<settings::Item> makeItems(std::function<void()> reloadAction);
    bool isManagedByOrganization() const;
    bool isThreatBlockForced() const;
    bool isAlwaysOnVPNMandatory() const;

    // The status-notifications switch: stored at once, announced, no reload.
    void statusNotificationsDidChange(bool value);

    const Dependencies& dependencies() const { return dependencies_; }

private:
    explicit GeneralSettingsDataProvider(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}
    platform::NotificationCenter& center() const;

    Dependencies dependencies_;
    std::function<void()> reloadAction_;
    platform::ObserverToken versionObserver_;
};

} // namespace velmora
