#pragma once

#include "LocalDatabase/Database.h"
#include "LocalDatabase/Stores/UsersStorage.h"

#include <memory>

namespace velmora {

class LocalUsersStorage : public UsersStorage {
public:
    explicit LocalUsersStorage(std::shared_ptr<Database> database) : database(std::move(database)) {}

    std::optional<B2BUser> currentUser() override;
    std::optional<B2BUser> currentUser(DatabaseConnection& connection) override;
    void replaceUser(DatabaseConnection* connection, const B2BUser& user) override;
    void updateUserLocation(DatabaseConnection* connection, const std::optional<UserLocation>& location) override;
    void deleteAll(DatabaseConnection* connection) override;

    const std::shared_ptr<Database> database;
};

} // namespace velmora
