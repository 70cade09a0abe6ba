#pragma once

#include "LocalDatabase/Stores/DeviceSettingsStorage.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

// One setter per device setting. A setter saves only a real change; it reads the stored
// record inside its own write, so concurrent setters never undo each other. The
// always-on choice is announced after its change has been stored.
class DeviceSettingsRepository {
public:
    explicit DeviceSettingsRepository(std::shared_ptr<DeviceSettingsStorage> storage) : storage(std::move(storage)) {}
    virtual ~DeviceSettingsRepository() = default;

    virtual DeviceSettings deviceSettings() const { return storage->deviceSettings(); }

    virtual std::optional<std::string> appVersion() const;
    virtual void setAppVersion(const std::optional<std::string>& value);
    virtual std::optional<AppVersionCheck> appVersionCheck() const;
    virtual void setAppVersionCheck(const std::optional<AppVersionCheck>& value);
    virtual bool enableAlwaysOnVPN() const;
    virtual void setEnableAlwaysOnVPN(bool value);
    virtual bool isAlwaysOnVPNMandatory() const;
    virtual void setIsAlwaysOnVPNMandatory(bool value);
    virtual std::optional<KillSwitchCoolDownPeriod> killSwitchCoolDownPeriod() const;
    virtual void setKillSwitchCoolDownPeriod(const std::optional<KillSwitchCoolDownPeriod>& value);

    const std::shared_ptr<DeviceSettingsStorage> storage;

private:
    // Runs `change` on the stored settings inside one write; it answers false when the
    // value is already stored. True when a change was committed.
    bool update(const std::function<bool(DeviceSettings&)>& change);
};

} // namespace velmora
