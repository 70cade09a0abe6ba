#pragma once

#include <string>

namespace velmora {

// A DNS server that filters threats when threat block is on.
class ThreatBlockDNSServer {
public:
    ThreatBlockDNSServer() = default;
    explicit ThreatBlockDNSServer(std::string ipAddress) : ipAddress(std::move(ipAddress)) {}

    std::string ipAddress;

    friend bool operator==(const ThreatBlockDNSServer&, const ThreatBlockDNSServer&) = default;
};

} // namespace velmora
