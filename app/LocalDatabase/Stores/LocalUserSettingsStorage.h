#pragma once

#include "LocalDatabase/Stores/UserSettingsStorage.h"

namespace velmora {

class LocalUserSettingsStorage : public UserSettingsStorage {
public:
    LocalUserSettingsStorage(std::shared_ptr<Database> database, std::shared_ptr<UsersStorage> usersStorage)
        : database_(std::move(database)), usersStorage_(std::move(usersStorage)) {}

    UserSettings currentSettings() override;
    UserSettings currentSettings(DatabaseConnection& connection) override;
    void saveSettings(DatabaseConnection* connection, const std::string& id, const UserSettings& settings) override;
    const std::shared_ptr<Database>& database() const override { return database_; }
    const std::shared_ptr<UsersStorage>& usersStorage() const override { return usersStorage_; }

private:
    std::shared_ptr<Database> database_;
    std::shared_ptr<UsersStorage> usersStorage_;
};

} // namespace velmora
