#include "LocalDatabase/Stores/LocalCustomDNSServersStorage.h"

#include "LocalDatabase/Models/RLMCustomDNSServer.h"

namespace velmora {

std::vector<CustomDNSServer> LocalCustomDNSServersStorage::customDNSServers() {
    auto connection = database->connection();
    std::vector<CustomDNSServer> servers;
    for (const auto& stored : RLMCustomDNSServer::objects(*connection)) servers.push_back(stored.toModel());
    return servers;
}

std::optional<CustomDNSServer> LocalCustomDNSServersStorage::customDNSServer(
    const std::optional<std::string>& hostname) {
    if (!hostname) return std::nullopt;
    auto matches = database->objects<RLMCustomDNSServer>(Predicate::equal("hostname", *hostname));
    if (matches.empty()) return std::nullopt;
    return matches.front().toModel();
}

void LocalCustomDNSServersStorage::replaceCustomDNSServers(DatabaseConnection* connection,
                                                           const std::optional<std::vector<CustomDNSServer>>& servers) {
    if (!connection) return;
    RLMCustomDNSServer::deleteAll(*connection);
    if (!servers || servers->empty()) return;
    std::vector<RLMCustomDNSServer> rows;
    for (const auto& server : *servers) rows.emplace_back(server);
    RLMCustomDNSServer::add(*connection, rows);
}

} // namespace velmora
