#pragma once

#include "LocalDatabase/DatabaseConnection.h"
#include "Models/CustomDNSServer.h"

#include <optional>
#include <string>
#include <vector>

namespace velmora {

// What the VPN connector asks: the custom DNS entry of one gateway host name.
class CustomDNSProvider {
public:
    virtual ~CustomDNSProvider() = default;
    virtual std::optional<CustomDNSServer> customDNSServer(const std::optional<std::string>& hostname) = 0;
};

class CustomDNSServersStorage {
public:
    virtual ~CustomDNSServersStorage() = default;
    virtual std::vector<CustomDNSServer> customDNSServers() = 0;
    virtual std::optional<CustomDNSServer> customDNSServer(const std::optional<std::string>& hostname) = 0;
    virtual void replaceCustomDNSServers(DatabaseConnection* connection,
                                         const std::optional<std::vector<CustomDNSServer>>& servers) = 0;
};

} // namespace velmora
