#pragma once

namespace velmora {

// Whether the device-settings tracking has taken over the settings of older versions.
class DeviceSettingsTrackingMigrationStatusProvider {
public:
    virtual ~DeviceSettingsTrackingMigrationStatusProvider() = default;

    virtual bool hasMigratedToDeviceSettingsTracking() const = 0;
    virtual void setHasMigratedToDeviceSettingsTracking(bool value) = 0;
};

} // namespace velmora
