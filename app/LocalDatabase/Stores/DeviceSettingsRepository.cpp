#include "LocalDatabase/Stores/DeviceSettingsRepository.h"

#include "Core/NotificationNames.h"
#include "platform/concurrency/NotificationCenter.h"

namespace velmora {

namespace {

// Assigns when different; true when it did.
template <typename T>
bool assignIfChanged(T& field, const T& value) {
    if (field == value) return false;
    field = value;
    return true;
}

} // namespace

bool DeviceSettingsRepository::update(const std::function<bool(DeviceSettings&)>& change) {
    bool changed = false;
    bool committed = storage->database()->write([&](DatabaseConnection* connection) {
        if (!connection) return;
        DeviceSettings settings = storage->deviceSettings(*connection);
        if (!change(settings)) return;
        changed = true;
        storage->replaceDeviceSettings(connection, settings);
    });
    return committed && changed;
}

std::optional<std::string> DeviceSettingsRepository::appVersion() const { return storage->deviceSettings().appVersion; }

void DeviceSettingsRepository::setAppVersion(const std::optional<std::string>& value) {
    update([&](DeviceSettings& settings) { return assignIfChanged(settings.appVersion, value); });
}

std::optional<AppVersionCheck> DeviceSettingsRepository::appVersionCheck() const {
    return storage->deviceSettings().appVersionCheck;
}

void DeviceSettingsRepository::setAppVersionCheck(const std::optional<AppVersionCheck>& value) {
    update([&](DeviceSettings& settings) { return assignIfChanged(settings.appVersionCheck, value); });
}

bool DeviceSettingsRepository::enableAlwaysOnVPN() const { return storage->deviceSettings().enableAlwaysOnVPN; }

void DeviceSettingsRepository::setEnableAlwaysOnVPN(bool value) {
    if (update([&](DeviceSettings& settings) { return assignIfChanged(settings.enableAlwaysOnVPN, value); })) {
        platform::NotificationCenter::defaultCenter().post(NotificationName::alwaysOnSettingDidChange);
    }
}

bool DeviceSettingsRepository::isAlwaysOnVPNMandatory() const {
    return storage->deviceSettings().isAlwaysOnVPNMandatory;
}

void DeviceSettingsRepository::setIsAlwaysOnVPNMandatory(bool value) {
    update([&](DeviceSettings& settings) { return assignIfChanged(settings.isAlwaysOnVPNMandatory, value); });
}

std::optional<KillSwitchCoolDownPeriod> DeviceSettingsRepository::killSwitchCoolDownPeriod() const {
    return storage->deviceSettings().killSwitchCoolDownPeriod;
}

void DeviceSettingsRepository::setKillSwitchCoolDownPeriod(const std::optional<KillSwitchCoolDownPeriod>& value) {
    update([&](DeviceSettings& settings) { return assignIfChanged(settings.killSwitchCoolDownPeriod, value); });
}

} // namespace velmora
