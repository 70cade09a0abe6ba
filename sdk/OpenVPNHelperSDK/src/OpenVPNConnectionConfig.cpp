#include "OpenVPNHelperSDK/OpenVPNConnectionConfig.h"

namespace openvpnhelper {

std::optional<OpenVPNConnectionProtocol> openVPNConnectionProtocolFromString(const std::string& text) {
    if (text == "tcp") return OpenVPNConnectionProtocol::tcp;
    if (text == "udp") return OpenVPNConnectionProtocol::udp;
    return std::nullopt;
}

std::string toString(OpenVPNConnectionProtocol protocol) {
    return protocol == OpenVPNConnectionProtocol::tcp ? "tcp" : "udp";
}

OpenVPNConnectionConfig::OpenVPNConnectionConfig(std::optional<std::string> name_, std::string serverIp_,
                                                 OpenVPNConnectionProtocol connectionProtocol_,
                                                 std::optional<std::vector<std::string>> dnsServers_,
                                                 std::optional<std::vector<std::string>> tunnelCidrs_, std::string username_,
                                                 std::string password_, std::optional<std::string> tag_)
    : name(std::move(name_)), serverIp(std::move(serverIp_)), connectionProtocol(connectionProtocol_),
      dnsServers(std::move(dnsServers_)), tunnelCidrs(std::move(tunnelCidrs_)), username(std::move(username_)),
      password(std::move(password_)), tag(std::move(tag_)) {}

std::vector<std::string> OpenVPNConnectionConfig::dnsServerRoutes() const {
    std::vector<std::string> routes;
    if (!dnsServers) return routes;
    for (const auto& server : *dnsServers) routes.push_back(server + "/32");
    return routes;
}

} // namespace openvpnhelper
