#pragma once

#include "LocalDatabase/Stores/DeviceSettingsStorage.h"

namespace velmora {

class LocalDeviceSettingsStorage : public DeviceSettingsStorage {
public:
    explicit LocalDeviceSettingsStorage(std::shared_ptr<Database> database) : database_(std::move(database)) {}

    DeviceSettings deviceSettings() override;
    DeviceSettings deviceSettings(DatabaseConnection& connection) override;
    void replaceDeviceSettings(DatabaseConnection* connection, const DeviceSettings& settings) override;
    const std::shared_ptr<Database>& database() const override { return database_; }

private:
    std::shared_ptr<Database> database_;
};

} // namespace velmora
