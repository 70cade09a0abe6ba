#pragma once

#include <string>

namespace velmora {

// A DNS setting the organization assigns to one gateway host name.
class CustomDNSServer {
public:
    CustomDNSServer() = default;
    CustomDNSServer(std::string hostname, std::string dns) : hostname(std::move(hostname)), dns(std::move(dns)) {}

    std::string hostname;
    std::string dns;

    friend bool operator==(const CustomDNSServer&, const CustomDNSServer&) = default;
};

} // namespace velmora
