#include "LocalDatabase/Stores/LocalDeviceSettingsStorage.h"

#include "LocalDatabase/Models/RLMDeviceSettings.h"

namespace velmora {

DeviceSettings LocalDeviceSettingsStorage::deviceSettings() {
    auto connection = database_->connection();
    return deviceSettings(*connection);
}

DeviceSettings LocalDeviceSettingsStorage::deviceSettings(DatabaseConnection& connection) {
    auto all = RLMDeviceSettings::all(connection);
    if (all.empty()) return DeviceSettings();
    return all.front().toModel();
}

void LocalDeviceSettingsStorage::replaceDeviceSettings(DatabaseConnection* connection, const DeviceSettings& settings) {
    if (!connection) return;
    RLMDeviceSettings::deleteAll(*connection);
    RLMDeviceSettings(settings).add(*connection);
}

} // namespace velmora
