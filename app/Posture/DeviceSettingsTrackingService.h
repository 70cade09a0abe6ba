#pragma once

#include "API/API.h"
#include "Auth/LocalVPNAuthenticator.h"
#include "Auth/UserSessionDataProvider.h"
#include "Core/DeviceSettingsTrackingMigrationStatusProvider.h"
#include "Core/LaunchOnLoginStatusProvider.h"
#include "Core/StatusNotificationsStatusProvider.h"
#include "LocalDatabase/Stores/UserSettingsRepository.h"
#include "Posture/AllTrackableDeviceSettings.h"
#include "Posture/TrackableDeviceSetting.h"
#include "VPN/AlwaysOnVPNConfiguration.h"

#include "platform/concurrency/NotificationCenter.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// Tells the service how this device is set up: the full list of settings at every sign-in
// (and at launch until that list has been delivered once), then each setting on its own as
// it changes. Nothing is sent while nobody is signed in; failures are logged, not retried
// (the next change, sign-in or launch sends again).
//
// Threads: change notifications are handled on the thread that posts them; the replies are
// handled on the main queue, where the migration flag is set.
class DeviceSettingsTrackingService : public std::enable_shared_from_this<DeviceSettingsTrackingService> {
public:
    struct Dependencies {
        std::shared_ptr<API> api;
        std::shared_ptr<DeviceSettingsTrackingMigrationStatusProvider> migrationStatusProvider;
        std::shared_ptr<UserSessionDataProvider> userSessionDataProvider;
        std::shared_ptr<UserSettingsRepository> userSettingsRepository;
        std::shared_ptr<LocalAuthenticatorProtocol> localAuthenticator;
        std::shared_ptr<LaunchOnLoginStatusProvider> launchOnLoginStatusProvider;
        std::shared_ptr<StatusNotificationsStatusProvider> statusNotificationsStatusProvider;
        std::shared_ptr<AlwaysOnVPNConditionProvider> alwaysOnVPNConditionProvider;  // optional
    };

    // Builds the service, starts observing and runs the start-up check.
    static std::shared_ptr<DeviceSettingsTrackingService> make(Dependencies dependencies);

    void startObserving();
    void postInitialSettings();
    void updateStringSetting(const TrackableDeviceSetting<std::optional<std::string>>& setting);
    void updateBoolSetting(const TrackableDeviceSetting<bool>& setting);
    void updateIntSetting(const TrackableDeviceSetting<std::optional<std::int64_t>>& setting);

    // The full list as it would be posted now.
    AllTrackableDeviceSettings currentSettings() const;
    // Now, in milliseconds since 1970, rounded half away from zero.
    static std::int64_t currentTimestamp();

private:
    explicit DeviceSettingsTrackingService(Dependencies dependencies);

    bool isSignedIn() const;
    void migrateIfNeeded();
    std::optional<std::string> protocolValue() const;
    bool biometricsValue() const;
    template <typename Value>
    TrackableDeviceSetting<Value> single(TrackableDeviceSettingIdentifier identifier, Value value) const;
    void sendUpdate(TrackableDeviceSettingIdentifier identifier, std::optional<nlohmann::json> payload,
                    std::string valueText);

    Dependencies dependencies_;
    std::vector<platform::ObserverToken> observers_;
};

} // namespace velmora
