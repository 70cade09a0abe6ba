#pragma once

#include "LocalDatabase/DatabaseConnection.h"
#include "LocalDatabase/Predicate.h"
#include "Models/CustomDNSServer.h"

#include <string>
#include <vector>

namespace velmora {

class RLMCustomDNSServer {
public:
    static constexpr const char* className = "RLMCustomDNSServer";

    RLMCustomDNSServer() = default;
    explicit RLMCustomDNSServer(const CustomDNSServer& server) : hostname(server.hostname), dns(server.dns) {}

    std::string hostname;
    std::string dns;

    CustomDNSServer toModel() const { return CustomDNSServer(hostname, dns); }

    static std::vector<RLMCustomDNSServer> objects(DatabaseConnection& connection, const Predicate& predicate = {});
    // Adds the rows in list order.
    static void add(DatabaseConnection& connection, const std::vector<RLMCustomDNSServer>& servers);
    static void deleteAll(DatabaseConnection& connection);
};

} // namespace velmora
