#include "LocalDatabase/Models/RLMThreatBlockDNSServer.h"

namespace velmora {

std::vector<RLMThreatBlockDNSServer> RLMThreatBlockDNSServer::all(DatabaseConnection& connection) {
    auto& select = connection.prepare("SELECT \"ipAddress\" FROM \"RLMThreatBlockDNSServer\" ORDER BY rowid");
    std::vector<RLMThreatBlockDNSServer> servers;
    while (select.step()) {
        RLMThreatBlockDNSServer server;
        server.ipAddress = select.text(0);
        servers.push_back(std::move(server));
    }
    select.reset();
    return servers;
}

void RLMThreatBlockDNSServer::add(DatabaseConnection& connection, const std::vector<RLMThreatBlockDNSServer>& servers) {
    auto& insert = connection.prepare("INSERT INTO \"RLMThreatBlockDNSServer\" (\"ipAddress\") VALUES (?)");
    for (const auto& server : servers) {
        insert.bind(1, server.ipAddress);
        insert.run();
    }
}

void RLMThreatBlockDNSServer::deleteAll(DatabaseConnection& connection) {
    connection.exec("DELETE FROM \"RLMThreatBlockDNSServer\"");
}

} // namespace velmora
