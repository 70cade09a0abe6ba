#include "LocalDatabase/Stores/LocalTwoFactorConfigurationStorage.h"

#include "LocalDatabase/Models/RLMTwoFactorAuthMethod.h"

namespace velmora {

std::vector<TwoFactorAuthMethod> LocalTwoFactorConfigurationStorage::authMethods() {
    auto connection = database->connection();
    std::vector<TwoFactorAuthMethod> methods;
    for (const auto& stored : RLMTwoFactorAuthMethod::all(*connection)) methods.push_back(stored.toModel());
    return methods;
}

void LocalTwoFactorConfigurationStorage::replaceAuthMethods(
    DatabaseConnection* connection, const std::optional<std::vector<TwoFactorAuthMethod>>& methods) {
    if (!connection) return;
    RLMTwoFactorAuthMethod::deleteAll(*connection);
    if (!methods) return;
    for (const auto& method : *methods) RLMTwoFactorAuthMethod(method).add(*connection);
}

void LocalTwoFactorConfigurationStorage::deleteAuthMethods(DatabaseConnection* connection) {
    if (!connection) return;
    RLMTwoFactorAuthMethod::deleteAll(*connection);
}

} // namespace velmora
