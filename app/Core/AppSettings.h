#pragma once

#include "Core/AppSettingsStorable.h"
#include "Core/DeviceSettingsTrackingMigrationStatusProvider.h"
#include "Core/OrganizationIdStorage.h"
#include "Core/StatusNotificationsStatusProvider.h"

#include "platform/storage/UserDefaults.h"

#include <memory>

namespace velmora {

// The application's settings over the user defaults. It caches nothing: every read goes
// to the store, so all settings objects over the same defaults see each other's writes.
class AppSettings final : public AppSettingsStorable,
                          public StatusNotificationsStatusProvider,
                          public DeviceSettingsTrackingMigrationStatusProvider,
                          public OrganizationIdStorage {
public:
    struct Keys {
        static constexpr const char* organizationId = "organizationId";
        static constexpr const char* mqttClientId = "mqttClientId";
        static constexpr const char* disconnectAlertOnQuit = "disconnectAlertOnQuit";
        static constexpr const char* shouldInformAboutKeychain = "shouldInformAboutKeychain";
        static constexpr const char* statusNotifications = "enable-status-notifications";
        static constexpr const char* environment = "environment";
        static constexpr const char* hasUserUnderstoodTheProcessOfCreatingVPNProfile =
            "hasUserUnderstoodTheProcessOfCreatingVPNProfile";
        static constexpr const char* hasUserUnderstoodTheProcessOfInstallingSystemExtension =
            "hasUserUnderstoodTheProcessOfInstallingSystemExtension";
        static constexpr const char* autoconnectOnceOnAlwaysOnVPNEnabled = "autoconnectOnceOnAlwaysOnVPNEnabled";
        static constexpr const char* hasCheckedDSPCompliance = "hasCheckedDSPCompliance";
        static constexpr const char* logFileRollingFrequency = "logFileRollingFrequency";
        static constexpr const char* logFileRollingTimestamp = "logFileRollingTimestamp";
        static constexpr const char* suggestToSetupAlternative2FAMethod = "suggestToSetupAlternative2FAMethod";
        static constexpr const char* hasMigratedToDeviceSettingsTracking = "hasMigratedToDeviceSettingsTracking";
        static constexpr const char* lastAppState = "lastAppState";
    };
    static constexpr double defaultLogFileRollingFrequency = 86400;

    explicit AppSettings(std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standard());

    const std::shared_ptr<platform::UserDefaults>& defaults() const { return defaults_; }

    // EnvironmentStorable
    std::optional<std::string> authBaseURL() const override;
    std::optional<std::string> apiBaseURL() const override;
    bool isTestEnvironment() const override;
    void setIsTestEnvironment(bool value) override;

    // LogFileSettingsStorable
    double logFileRollingFrequency() const override;
    void setLogFileRollingFrequency(double seconds) override;
    double logFileRollingTimestamp() const override;
    void setLogFileRollingTimestamp(double secondsSince1970) override;

    // AppSettingsStorable
    std::optional<std::string> mqttClientId() const override;
    void setMqttClientId(const std::optional<std::string>& value) override;
    bool disconnectAlertOnQuit() const override;
    void setDisconnectAlertOnQuit(bool value) override;
    bool shouldInformAboutKeychain() const override;
    void setShouldInformAboutKeychain(bool value) override;
    bool isStatusNotificationsEnabled() const override;
    void setIsStatusNotificationsEnabled(bool value) override;
    bool hasUserUnderstoodTheProcessOfCreatingVPNProfile() const override;
    void setHasUserUnderstoodTheProcessOfCreatingVPNProfile(bool value) override;
    bool hasUserUnderstoodTheProcessOfInstallingSystemExtension() const override;
    void setHasUserUnderstoodTheProcessOfInstallingSystemExtension(bool value) override;
    bool autoconnectOnceOnAlwaysOnVPNEnabled() const override;
    void setAutoconnectOnceOnAlwaysOnVPNEnabled(bool value) override;
    bool hasCheckedDSPCompliance() const override;
    void setHasCheckedDSPCompliance(bool value) override;
    bool suggestToSetupAlternative2FAMethod() const override;
    void setSuggestToSetupAlternative2FAMethod(bool value) override;
    void resetUserDefaults() override;

    // DeviceSettingsTrackingMigrationStatusProvider
    bool hasMigratedToDeviceSettingsTracking() const override;
    void setHasMigratedToDeviceSettingsTracking(bool value) override;

    // OrganizationIdStorage
    std::optional<std::string> organizationId() const override;
    void setOrganizationId(const std::optional<std::string>& value) override;

private:
    bool flag(const char* key) const;
    void setText(const char* key, const std::optional<std::string>& value);

    std::shared_ptr<platform::UserDefaults> defaults_;
};

} // namespace velmora
