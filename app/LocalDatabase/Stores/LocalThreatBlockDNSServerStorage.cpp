#include "LocalDatabase/Stores/LocalThreatBlockDNSServerStorage.h"

#include "LocalDatabase/Models/RLMThreatBlockDNSServer.h"

namespace velmora {

std::vector<ThreatBlockDNSServer> LocalThreatBlockDNSServerStorage::threatBlockDNSServers() {
    auto connection = database->connection();
    std::vector<ThreatBlockDNSServer> servers;
    for (const auto& stored : RLMThreatBlockDNSServer::all(*connection)) servers.push_back(stored.toModel());
    return servers;
}

void LocalThreatBlockDNSServerStorage::replaceThreatBlockDNSServers(
    DatabaseConnection* connection, const std::optional<std::vector<ThreatBlockDNSServer>>& servers) {
    if (!connection) return;
    RLMThreatBlockDNSServer::deleteAll(*connection);
    if (!servers) return;
    std::vector<RLMThreatBlockDNSServer> rows;
    for (const auto& server : *servers) rows.emplace_back(server);
    RLMThreatBlockDNSServer::add(*connection, rows);
}

} // namespace velmora
