#pragma once

#include "LocalDatabase/DatabaseConnection.h"
#include "Models/ThreatBlockDNSServer.h"

#include <string>
#include <vector>

namespace velmora {

class RLMThreatBlockDNSServer {
public:
    static constexpr const char* className = "RLMThreatBlockDNSServer";

    RLMThreatBlockDNSServer() = default;
    explicit RLMThreatBlockDNSServer(const ThreatBlockDNSServer& server) : ipAddress(server.ipAddress) {}

    std::string ipAddress;

    ThreatBlockDNSServer toModel() const { return ThreatBlockDNSServer(ipAddress); }

    static std::vector<RLMThreatBlockDNSServer> all(DatabaseConnection& connection);
    static void add(DatabaseConnection& connection, const std::vector<RLMThreatBlockDNSServer>& servers);
    static void deleteAll(DatabaseConnection& connection);
};

} // namespace velmora
