#pragma once

#include "Models/B2BUser.h"
#include "LocalDatabase/DatabaseConnection.h"
#include "Models/UserLocation.h"

#include <optional>

namespace velmora {

// Who is signed in (read-only view).
class UsersStorageProtocol {
public:
    virtual ~UsersStorageProtocol() = default;
    virtual std::optional<B2BUser> currentUser() = 0;
};

// The stored member and its write steps (run inside LocalDatabase::write).
class UsersStorage : public UsersStorageProtocol {
public:
    virtual std::optional<B2BUser> currentUser(DatabaseConnection& connection) = 0;
    virtual void replaceUser(DatabaseConnection* connection, const B2BUser& user) = 0;
    virtual void updateUserLocation(DatabaseConnection* connection, const std::optional<UserLocation>& location) = 0;
    virtual void deleteAll(DatabaseConnection* connection) = 0;
    using UsersStorageProtocol::currentUser;
};

} // namespace velmora
