#include "LocalDatabase/Models/RLMCustomDNSServer.h"

namespace velmora {

std::vector<RLMCustomDNSServer> RLMCustomDNSServer::objects(DatabaseConnection& connection,
                                                            const Predicate& predicate) {
    auto& select = connection.prepare("SELECT \"hostname\", \"dns\" FROM \"RLMCustomDNSServer\"" +
                                      predicate.whereClause({"hostname", "dns"}) + " ORDER BY rowid");
    predicate.bind(select);
    std::vector<RLMCustomDNSServer> servers;
    while (select.step()) {
        RLMCustomDNSServer server;
        server.hostname = select.text(0);
        server.dns = select.text(1);
        servers.push_back(std::move(server));
    }
    select.reset();
    return servers;
}

void RLMCustomDNSServer::add(DatabaseConnection& connection, const std::vector<RLMCustomDNSServer>& servers) {
    auto& insert = connection.prepare("INSERT INTO \"RLMCustomDNSServer\" (\"hostname\", \"dns\") VALUES (?, ?)");
    for (const auto& server : servers) {
        insert.bind(1, server.hostname).bind(2, server.dns);
        insert.run();
    }
}

void RLMCustomDNSServer::deleteAll(DatabaseConnection& connection) {
    connection.exec("DELETE FROM \"RLMCustomDNSServer\"");
}

} // namespace velmora
