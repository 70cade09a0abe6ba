/*
 * Reads and writes the application's settings straight through a shared key-value store, with no
 * cached copy here. Plain flags read as false when absent, while the environment, the log rolling
 * frequency and the status notifications write their default back on first read. The two base URLs
 * are derived from the environment on each call, so a switch shows in the next URL asked for. A
 * reset clears part of the keys and posts a notification midway.
 */
#include "Core/AppSettings.h"

#include "Core/NotificationNames.h"
#include "Core/ServiceHosts.h"

#include "platform/concurrency/NotificationCenter.h"

namespace velmora {

namespace {
constexpr const char* kProduction = "prod";
constexpr const char* kTest = "test";
} // namespace

AppSettings::AppSettings(std::shared_ptr<platform::UserDefaults> defaults) : defaults_(std::move(defaults)) {}

// An absent key and a stored false look the same to callers, so a setting that defaults to true
// can't be read through this.
bool AppSettings::flag(const char* key) const { return defaults_->boolValue(key).value_or(false); }

// No value removes the key, so the getter returns nullopt again; an empty string is still a value
// and gets stored.
void AppSettings::setText(const char* key, const std::optional<std::string>& value) {
    if (value) {
        defaults_->set(key, *value);
    } else {
        defaults_->remove(key);
    }
}

// Asking for a URL can write to the store, because isTestEnvironment() saves production when it
// finds no known environment. The result is always filled, despite the optional type.
std::optional<std::string> AppSettings::authBaseURL() const {
    return std::string("https://") + (isTestEnvironment() ? ServiceHosts::testAuthHost : ServiceHosts::productionAuthHost);
}

std::optional<std::string> AppSettings::apiBaseURL() const {
    return std::string("https://") + (isTestEnvironment() ? ServiceHosts::testAPIHost : ServiceHosts::productionAPIHost);
}

bool AppSettings::isTestEnvironment() const {
    // An absent value equals neither text, so it falls through both checks to the default below.
    auto environment = defaults_->string(Keys::environment);
    if (environment == kProduction) return false;
    if (environment == kTest) return true;
    // Absent, or a text we do not know: production, and the store says so from now on.
    defaults_->set(Keys::environment, kProduction);
    return false;
}

void AppSettings::setIsTestEnvironment(bool value) { defaults_->set(Keys::environment, value ? kTest : kProduction); }

// The first read stores the default, so a later change of the constant doesn't reach a store that
// already holds a value.
double AppSettings::logFileRollingFrequency() const {
    if (auto value = defaults_->doubleValue(Keys::logFileRollingFrequency)) return *value;
    defaults_->set(Keys::logFileRollingFrequency, defaultLogFileRollingFrequency);
    return defaultLogFileRollingFrequency;
}

void AppSettings::setLogFileRollingFrequency(double seconds) { defaults_->set(Keys::logFileRollingFrequency, seconds); }

// Zero stands for no timestamp yet; unlike the frequency, this read leaves the store untouched.
double AppSettings::logFileRollingTimestamp() const {
    return defaults_->doubleValue(Keys::logFileRollingTimestamp).value_or(0);
}

void AppSettings::setLogFileRollingTimestamp(double secondsSince1970) {
    defaults_->set(Keys::logFileRollingTimestamp, secondsSince1970);
}

std::optional<std::string> AppSettings::mqttClientId() const { return defaults_->string(Keys::mqttClientId); }
void AppSettings::setMqttClientId(const std::optional<std::string>& value) { setText(Keys::mqttClientId, value); }

bool AppSettings::disconnectAlertOnQuit() const { return flag(Keys::disconnectAlertOnQuit); }
void AppSettings::setDisconnectAlertOnQuit(bool value) { defaults_->set(Keys::disconnectAlertOnQuit, value); }

bool AppSettings::shouldInformAboutKeychain() const { return flag(Keys::shouldInformAboutKeychain); }
void AppSettings::setShouldInformAboutKeychain(bool value) { defaults_->set(Keys::shouldInformAboutKeychain, value); }

// Absent means enabled here, which is why flag() isn't used: it would turn a missing key into
// false.
bool AppSettings::isStatusNotificationsEnabled() const {
    if (auto value = defaults_->boolValue(Keys::statusNotifications)) return *value;
    defaults_->set(Keys::statusNotifications, true);
    return true;
}
void AppSettings::setIsStatusNotificationsEnabled(bool value) { defaults_->set(Keys::statusNotifications, value); }

bool AppSettings::hasUserUnderstoodTheProcessOfCreatingVPNProfile() const {
    return flag(Keys::hasUserUnderstoodTheProcessOfCreatingVPNProfile);
}
void AppSettings::setHasUserUnderstoodTheProcessOfCreatingVPNProfile(bool value) {
    defaults_->set(Keys::hasUserUnderstoodTheProcessOfCreatingVPNProfile, value);
}

bool AppSettings::hasUserUnderstoodTheProcessOfInstallingSystemExtension() const {
    return flag(Keys::hasUserUnderstoodTheProcessOfInstallingSystemExtension);
}
void AppSettings::setHasUserUnderstoodTheProcessOfInstallingSystemExtension(bool value) {
    defaults_->set(Keys::hasUserUnderstoodTheProcessOfInstallingSystemExtension, value);
}

bool AppSettings::autoconnectOnceOnAlwaysOnVPNEnabled() const { return flag(Keys::autoconnectOnceOnAlwaysOnVPNEnabled); }
void AppSettings::setAutoconnectOnceOnAlwaysOnVPNEnabled(bool value) {
    defaults_->set(Keys::autoconnectOnceOnAlwaysOnVPNEnabled, value);
}

bool AppSettings::hasCheckedDSPCompliance() const { return flag(Keys::hasCheckedDSPCompliance); }
void AppSettings::setHasCheckedDSPCompliance(bool value) { defaults_->set(Keys::hasCheckedDSPCompliance, value); }

bool AppSettings::suggestToSetupAlternative2FAMethod() const { return flag(Keys::suggestToSetupAlternative2FAMethod); }
void AppSettings::setSuggestToSetupAlternative2FAMethod(bool value) {
    defaults_->set(Keys::suggestToSetupAlternative2FAMethod, value);
}

bool AppSettings::hasMigratedToDeviceSettingsTracking() const { return flag(Keys::hasMigratedToDeviceSettingsTracking); }
void AppSettings::setHasMigratedToDeviceSettingsTracking(bool value) {
    defaults_->set(Keys::hasMigratedToDeviceSettingsTracking, value);
}

std::optional<std::string> AppSettings::organizationId() const { return defaults_->string(Keys::organizationId); }
void AppSettings::setOrganizationId(const std::optional<std::string>& value) { setText(Keys::organizationId, value); }

// The environment, both log rolling values, suggestToSetupAlternative2FAMethod and
// hasMigratedToDeviceSettingsTracking keep their values through a reset.
void AppSettings::resetUserDefaults() {
    for (const char* key : {Keys::organizationId, Keys::mqttClientId, Keys::disconnectAlertOnQuit,
                            Keys::shouldInformAboutKeychain, Keys::statusNotifications}) {
        defaults_->remove(key);
    }
    // Posted after the key is removed, so an observer that then reads
    // isStatusNotificationsEnabled() gets true, even if it was false before, and that read stores
    // true again.
    platform::NotificationCenter::defaultCenter().post(NotificationName::statusNotificationsDidChangeKey);
    defaults_->remove(Keys::lastAppState);
    // These are set to false rather than removed; their getters would return false either way, but
    // the keys stay present in the store.
    for (const char* key : {Keys::hasUserUnderstoodTheProcessOfCreatingVPNProfile,
                            Keys::hasUserUnderstoodTheProcessOfInstallingSystemExtension,
                            Keys::autoconnectOnceOnAlwaysOnVPNEnabled, Keys::hasCheckedDSPCompliance}) {
        defaults_->set(key, false);
    }
}

} // namespace velmora
