#pragma once

#include "LocalDatabase/Database.h"
#include "LocalDatabase/DeviceSettings.h"

#include <memory>

namespace velmora {

class DeviceSettingsStorage {
public:
    virtual ~DeviceSettingsStorage() = default;
    virtual DeviceSettings deviceSettings() = 0;
    virtual DeviceSettings deviceSettings(DatabaseConnection& connection) = 0;
    // Write step: the stored record becomes exactly these settings.
    virtual void replaceDeviceSettings(DatabaseConnection* connection, const DeviceSettings& settings) = 0;
    virtual const std::shared_ptr<Database>& database() const = 0;
};

} // namespace velmora
