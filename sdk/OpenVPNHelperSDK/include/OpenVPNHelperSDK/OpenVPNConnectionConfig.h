#pragma once

#include <optional>
#include <string>
#include <vector>

namespace openvpnhelper {

enum class OpenVPNConnectionProtocol { tcp, udp };

// "tcp" or "udp", exactly (case-sensitive); anything else gives nothing.
std::optional<OpenVPNConnectionProtocol> openVPNConnectionProtocolFromString(const std::string& text);
std::string toString(OpenVPNConnectionProtocol protocol);

// One OpenVPN connection as the application asks for it.
struct OpenVPNConnectionConfig {
    std::optional<std::string> name;
    std::string serverIp;
    OpenVPNConnectionProtocol connectionProtocol = OpenVPNConnectionProtocol::udp;
    std::optional<std::vector<std::string>> dnsServers;
    std::optional<std::vector<std::string>> tunnelCidrs;
    std::string username;
    std::string password;
    std::optional<std::string> tag;

    OpenVPNConnectionConfig(std::optional<std::string> name, std::string serverIp, OpenVPNConnectionProtocol connectionProtocol,
                            std::optional<std::vector<std::string>> dnsServers,
                            std::optional<std::vector<std::string>> tunnelCidrs, std::string username, std::string password,
                            std::optional<std::string> tag);

    // The DNS servers as host routes ("a.b.c.d/32"); empty when there are none.
    std::vector<std::string> dnsServerRoutes() const;
};

} // namespace openvpnhelper
