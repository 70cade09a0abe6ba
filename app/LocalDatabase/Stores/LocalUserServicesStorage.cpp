#include "LocalDatabase/Stores/LocalUserServicesStorage.h"

#include "LocalDatabase/Models/RLMUserService.h"

namespace velmora {

std::vector<clientapi::UserService> LocalUserServicesStorage::userServices() {
    auto connection = database->connection();
    std::vector<clientapi::UserService> services;
    for (const auto& stored : RLMUserService::all(*connection)) services.push_back(stored.toModel());
    return services;
}

void LocalUserServicesStorage::replaceUserServices(
    DatabaseConnection* connection, const std::optional<std::vector<clientapi::UserService>>& userServices) {
    if (!connection) return;
    RLMUserService::deleteAll(*connection);
    if (!userServices) return;
    for (const auto& userService : *userServices) RLMUserService(userService).add(*connection);
}

void LocalUserServicesStorage::deleteUserServices(DatabaseConnection* connection) {
    if (!connection) return;
    RLMUserService::deleteAll(*connection);
}

std::optional<clientapi::UserService> UserServicesRepository::vpnService() {
    for (auto& userService : storage->userServices()) {
        if (userService.service && userService.service->identifier == "vpn") return userService;
    }
    return std::nullopt;
}

} // namespace velmora
