#pragma once

#include <string>
#include <vector>

namespace velmora {

// A DNS setting the organization assigns to one gateway host name.
class CustomDNSServer {
public:
    CustomDNSServer() = default;
    CustomDNSServer(std::string hostname, std::string dns) : hostname(std::move(hostname)), dns(std::move(dns)) {}

    std::string hostname;
    std::string dns;

    // The DNS server addresses of `dns`, split at commas and trimmed, in order. Pieces that
    // are empty or are not IPv4 or IPv6 addresses are dropped, so a tunnel never gets an
    // empty text or a host name as its DNS server.
    std::vector<std::string> dnsAddresses() const;

    friend bool operator==(const CustomDNSServer&, const CustomDNSServer&) = default;
};

} // namespace velmora
