#include "LocalDatabase/Stores/LocalUsersStorage.h"

#include "LocalDatabase/Models/RLMUser.h"

namespace velmora {

std::optional<B2BUser> LocalUsersStorage::currentUser() {
    auto connection = database->connection();
    return currentUser(*connection);
}

std::optional<B2BUser> LocalUsersStorage::currentUser(DatabaseConnection& connection) {
    auto users = RLMUser::all(connection);
    if (users.empty()) return std::nullopt;
    return users.front().toModel();
}

void LocalUsersStorage::replaceUser(DatabaseConnection* connection, const B2BUser& user) {
    if (!connection) return;
    RLMUser::deleteAll(*connection);
    RLMUser(user).add(*connection, UpdatePolicy::error);
}

void LocalUsersStorage::updateUserLocation(DatabaseConnection* connection, const std::optional<UserLocation>& location) {
    if (!connection) return;
    auto users = RLMUser::all(*connection);
    if (users.empty()) return;
    RLMUser user = users.front();
    // Overwriting the user removes the location row it linked to.
    user.location.reset();
    if (location) user.location = RLMUserLocation(*location);
    user.add(*connection, UpdatePolicy::all);
}

void LocalUsersStorage::deleteAll(DatabaseConnection* connection) {
    if (!connection) return;
    RLMUser::deleteAll(*connection);
}

} // namespace velmora
