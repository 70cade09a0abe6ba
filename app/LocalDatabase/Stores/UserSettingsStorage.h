#pragma once

#include "LocalDatabase/Database.h"
#include "LocalDatabase/Stores/UsersStorage.h"
#include "LocalDatabase/UserSettings.h"

#include <memory>
#include <string>

namespace velmora {

class UserSettingsStorage {
public:
    virtual ~UserSettingsStorage() = default;
    // The signed-in member's settings; the defaults with nobody signed in or nothing stored.
    virtual UserSettings currentSettings() = 0;
    virtual UserSettings currentSettings(DatabaseConnection& connection) = 0;
    // Write step: stores (or overwrites) the member's whole record.
    virtual void saveSettings(DatabaseConnection* connection, const std::string& id, const UserSettings& settings) = 0;
    virtual const std::shared_ptr<Database>& database() const = 0;
    virtual const std::shared_ptr<UsersStorage>& usersStorage() const = 0;
};

} // namespace velmora
