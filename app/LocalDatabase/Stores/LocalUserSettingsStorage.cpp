#include "LocalDatabase/Stores/LocalUserSettingsStorage.h"

#include "LocalDatabase/Models/RLMUserSettings.h"

namespace velmora {

UserSettings LocalUserSettingsStorage::currentSettings() {
    auto connection = database_->connection();
    return currentSettings(*connection);
}

UserSettings LocalUserSettingsStorage::currentSettings(DatabaseConnection& connection) {
    auto user = usersStorage_->currentUser(connection);
    if (!user) return UserSettings();
    auto stored = RLMUserSettings::forPrimaryKey(connection, user->identifier);
    if (!stored) return UserSettings();
    return stored->toModel();
}

void LocalUserSettingsStorage::saveSettings(DatabaseConnection* connection, const std::string& id,
                                            const UserSettings& settings) {
    if (!connection) return;
    RLMUserSettings(settings, id).add(*connection, UpdatePolicy::all);
}

} // namespace velmora
