#include "Posture/DeviceSettingsTrackingService.h"

#include "API/B2BEndpoint.h"
#include "API/RequestClosures.h"
#include "Core/Logger/LogFactory.h"
#include "Core/Logger/Logger.h"
#include "Core/NotificationNames.h"
#include "Core/SharedHelpers.h"

#include "platform/concurrency/Clock.h"
#include "platform/base/ErrorObject.h"

#include <cmath>

namespace velmora {

namespace {
using Identifier = TrackableDeviceSettingIdentifier;

void info(const std::string& text) { LogFactory::sharedLogger()->info(text); }
void error(const std::string& text) { LogFactory::sharedLogger()->error(text); }

std::string describe(std::exception_ptr failure) { return platform::ErrorObject::from(failure).localizedDescription; }

std::string valueText(const std::optional<std::string>& value) { return value.value_or("null"); }
std::string valueText(bool value) { return value ? "true" : "false"; }
std::string valueText(const std::optional<std::int64_t>& value) { return value ? std::to_string(*value) : "null"; }
} // namespace

DeviceSettingsTrackingService::DeviceSettingsTrackingService(Dependencies dependencies)
    : dependencies_(std::move(dependencies)) {}

std::shared_ptr<DeviceSettingsTrackingService> DeviceSettingsTrackingService::make(Dependencies dependencies) {
    std::shared_ptr<DeviceSettingsTrackingService> service(new DeviceSettingsTrackingService(std::move(dependencies)));
    service->startObserving();
    service->migrateIfNeeded();
    return service;
}

void DeviceSettingsTrackingService::startObserving() {
    auto& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<DeviceSettingsTrackingService> weak = weak_from_this();
    auto on = [&](const char* name, std::function<void(DeviceSettingsTrackingService&)> handler) {
        observers_.push_back(center.addObserver(name, [weak, handler](const platform::Notification&) {
            if (auto self = weak.lock()) handler(*self);
        }));
    };
    on(NotificationName::didLoginNotificationKey, [](auto& self) { self.postInitialSettings(); });
    on(NotificationName::autoConnectOnUntrustedWiFiDidChangeKey, [](auto& self) {
        self.updateBoolSetting(self.single(Identifier::autoConnectOnUntrustedWiFi,
                                           self.dependencies_.userSettingsRepository->autoConnectOnUntrustedWifiEnabled()));
    });
    on(NotificationName::autoConnectOnAppLaunchDidChangeKey, [](auto& self) {
        self.updateBoolSetting(self.single(Identifier::autoConnectOnAppLaunch,
                                           self.dependencies_.userSettingsRepository->autoConnectOnAppLaunchEnabled()));
    });
    on(NotificationName::autoConnectToBundleDidChangeKey, [](auto& self) {
        self.updateIntSetting(self.single(Identifier::autoConnectTo,
                                          self.dependencies_.userSettingsRepository->autoConnectOnAppLaunchBundleId()));
    });
    on(NotificationName::vpnProtocolDidChangeKey,
       [](auto& self) { self.updateStringSetting(self.single(Identifier::vpnProtocol, self.protocolValue())); });
    on(NotificationName::threatBlockDidChangeKey, [](auto& self) {
        self.updateBoolSetting(self.single(Identifier::threatBlock, self.dependencies_.userSettingsRepository->enableThreatBlock()));
    });
    on(NotificationName::biometricsDidChangeKey,
       [](auto& self) { self.updateBoolSetting(self.single(Identifier::biometrics, self.biometricsValue())); });
    on(NotificationName::launchAppAtLoginDidChangeKey, [](auto& self) {
        self.updateBoolSetting(self.single(Identifier::launchAppAtLogin,
                                           self.dependencies_.launchOnLoginStatusProvider->isLaunchAtLoginEnabled()));
    });
    on(NotificationName::statusNotificationsDidChangeKey, [](auto& self) {
        self.updateBoolSetting(self.single(Identifier::statusNotifications,
                                           self.dependencies_.statusNotificationsStatusProvider->isStatusNotificationsEnabled()));
    });
    on(NotificationName::alwaysOnSettingDidChange, [](auto& self) {
        const auto& provider = self.dependencies_.alwaysOnVPNConditionProvider;
        if (!provider) return;
        self.updateBoolSetting(self.single(Identifier::alwaysOnVPN, provider->isKillSwitchEnabled()));
    });
}

bool DeviceSettingsTrackingService::isSignedIn() const {
    const auto users = dependencies_.userSessionDataProvider->sessionUsersStorage();
    return users && users->currentUser().has_value();
}

void DeviceSettingsTrackingService::migrateIfNeeded() {
    if (!isSignedIn() || dependencies_.migrationStatusProvider->hasMigratedToDeviceSettingsTracking()) return;
    info("[DeviceSettingsTrackingService] Migrating to Device Settings Tracking feature.");
    postInitialSettings();
}

std::int64_t DeviceSettingsTrackingService::currentTimestamp() {
    return std::llround(platform::Clock::shared()->secondsSince1970() * 1000.0);
}

std::optional<std::string> DeviceSettingsTrackingService::protocolValue() const {
    const auto preferred = dependencies_.userSettingsRepository->preferredProtocol();
    return preferred ? clientapi::rawValue(*preferred) : std::string("auto");
}

bool DeviceSettingsTrackingService::biometricsValue() const {
    return dependencies_.localAuthenticator && dependencies_.localAuthenticator->passcodeStorage().hasPasscode();
}

template <typename Value>
TrackableDeviceSetting<Value> DeviceSettingsTrackingService::single(Identifier identifier, Value value) const {
    return {B2BEndpoint::deviceIdentifier(), identifier, std::move(value), currentTimestamp()};
}

AllTrackableDeviceSettings DeviceSettingsTrackingService::currentSettings() const {
    const auto& settings = *dependencies_.userSettingsRepository;
    AllTrackableDeviceSettings all;
    all.deviceIdentifier = B2BEndpoint::deviceIdentifier();
    all.stringSettings = std::vector<TrackableDeviceSetting<std::optional<std::string>>>{
        {std::nullopt, Identifier::vpnProtocol, protocolValue(), std::nullopt}};
    std::vector<TrackableDeviceSetting<bool>> booleans = {
        {std::nullopt, Identifier::autoConnectOnUntrustedWiFi, settings.autoConnectOnUntrustedWifiEnabled(), std::nullopt},
        {std::nullopt, Identifier::autoConnectOnAppLaunch, settings.autoConnectOnAppLaunchEnabled(), std::nullopt},
        {std::nullopt, Identifier::biometrics, biometricsValue(), std::nullopt},
        {std::nullopt, Identifier::threatBlock, settings.enableThreatBlock(), std::nullopt},
        {std::nullopt, Identifier::statusNotifications,
         dependencies_.statusNotificationsStatusProvider->isStatusNotificationsEnabled(), std::nullopt},
        {std::nullopt, Identifier::launchAppAtLogin, dependencies_.launchOnLoginStatusProvider->isLaunchAtLoginEnabled(),
         std::nullopt},
    };
    if (dependencies_.alwaysOnVPNConditionProvider) {
        booleans.push_back({std::nullopt, Identifier::alwaysOnVPN,
                            dependencies_.alwaysOnVPNConditionProvider->isKillSwitchEnabled(), std::nullopt});
    }
    all.boolSettings = std::move(booleans);
    all.intSettings = std::vector<TrackableDeviceSetting<std::optional<std::int64_t>>>{
        {std::nullopt, Identifier::autoConnectTo, settings.autoConnectOnAppLaunchBundleId(), std::nullopt}};
    all.timestamp = currentTimestamp();
    return all;
}

void DeviceSettingsTrackingService::postInitialSettings() {
    if (!isSignedIn()) return;
    auto endpoint = B2BEndpoint::initialDeviceSettings(toJSONDictionary(currentSettings()));
    auto migration = dependencies_.migrationStatusProvider;
    requestclosures::noValue(dependencies_.api->b2bManager, std::move(endpoint))
        .done([migration] {
            info("[DeviceSettingsTrackingService] Successfully posted initial settings.");
            if (!migration->hasMigratedToDeviceSettingsTracking()) {
                migration->setHasMigratedToDeviceSettingsTracking(true);
                info("[DeviceSettingsTrackingService] Did migrate to Device Settings Tracking feature.");
            }
        })
        .catchError([migration](std::exception_ptr failure) {
            error("[DeviceSettingsTrackingService] Failed to post initial settings with error: " + describe(failure));
            if (!migration->hasMigratedToDeviceSettingsTracking()) {
                info("[DeviceSettingsTrackingService] Failed to migrate to Device Settings Tracking feature.");
            }
        });
}

void DeviceSettingsTrackingService::sendUpdate(Identifier identifier, std::optional<nlohmann::json> payload,
                                               std::string text) {
    const auto& name = rawValue(identifier);
    requestclosures::noValue(dependencies_.api->b2bManager, B2BEndpoint::updateDeviceSetting(name, std::move(payload)))
        .done([name, text] {
            info("[DeviceSettingsTrackingService] Successfully updated setting [" + name + "] to [" + text + "].");
        })
        .catchError([name](std::exception_ptr failure) {
            error("[DeviceSettingsTrackingService] Failed to update setting [" + name + "] with error: " + describe(failure));
        });
}

void DeviceSettingsTrackingService::updateStringSetting(const TrackableDeviceSetting<std::optional<std::string>>& setting) {
    if (!isSignedIn()) return;
    if (setting.identifier == Identifier::vpnProtocol) {
        info("[DeviceSettingsTrackingService] Will update setting [" + rawValue(setting.identifier) + "] to [" +
             valueText(setting.value) + "].");
    }
    sendUpdate(setting.identifier, toJSONDictionary(setting), valueText(setting.value));
}

void DeviceSettingsTrackingService::updateBoolSetting(const TrackableDeviceSetting<bool>& setting) {
    if (!isSignedIn()) return;
    sendUpdate(setting.identifier, toJSONDictionary(setting), valueText(setting.value));
}

void DeviceSettingsTrackingService::updateIntSetting(const TrackableDeviceSetting<std::optional<std::int64_t>>& setting) {
    if (!isSignedIn()) return;
    sendUpdate(setting.identifier, toJSONDictionary(setting), valueText(setting.value));
}

} // namespace velmora
