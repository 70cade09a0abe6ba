#pragma once

#include "Core/EnvironmentStorable.h"
#include "Core/LogFileSettingsStorable.h"

#include <optional>
#include <string>

namespace velmora {

// The per-installation settings the application core keeps in the user defaults.
class AppSettingsStorable : public EnvironmentStorable, public LogFileSettingsStorable {
public:
    virtual std::optional<std::string> mqttClientId() const = 0;
    virtual void setMqttClientId(const std::optional<std::string>& value) = 0;
    virtual bool disconnectAlertOnQuit() const = 0;
    virtual void setDisconnectAlertOnQuit(bool value) = 0;
    virtual bool shouldInformAboutKeychain() const = 0;
    virtual void setShouldInformAboutKeychain(bool value) = 0;
    virtual bool isStatusNotificationsEnabled() const = 0;
    virtual void setIsStatusNotificationsEnabled(bool value) = 0;
    virtual bool hasUserUnderstoodTheProcessOfCreatingVPNProfile() const = 0;
    virtual void setHasUserUnderstoodTheProcessOfCreatingVPNProfile(bool value) = 0;
    virtual bool hasUserUnderstoodTheProcessOfInstallingSystemExtension() const = 0;
    virtual void setHasUserUnderstoodTheProcessOfInstallingSystemExtension(bool value) = 0;
    virtual bool autoconnectOnceOnAlwaysOnVPNEnabled() const = 0;
    virtual void setAutoconnectOnceOnAlwaysOnVPNEnabled(bool value) = 0;
    virtual bool hasCheckedDSPCompliance() const = 0;
    virtual void setHasCheckedDSPCompliance(bool value) = 0;
    virtual bool suggestToSetupAlternative2FAMethod() const = 0;
    virtual void setSuggestToSetupAlternative2FAMethod(bool value) = 0;

    // Forgets what belongs to the signed-in member (called on logout).
    virtual void resetUserDefaults() = 0;
};

} // namespace velmora
