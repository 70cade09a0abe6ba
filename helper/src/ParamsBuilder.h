#pragma once

#include <filesystem>
#include <utility>
#include <string>
#include <vector>

namespace openvpnhelper {

// The OpenVPN command line, the same for every session, and the one line of a session's
// own that follows its configuration. The configuration comes on OpenVPN's standard input
// ("--config stdin"), so OpenVPN can be started before a connect needs it.
class ParamsBuilder {
public:
    ParamsBuilder(std::filesystem::path ovpnPath, std::filesystem::path dnsManagerPath,
                  std::filesystem::path managementSocket, std::vector<std::string> dns);

    const std::filesystem::path& ovpnPath() const { return ovpnPath_; }
    const std::filesystem::path& dnsManagerPath() const { return dnsManagerPath_; }
    const std::filesystem::path& managementSocket() const { return managementSocket_; }
    const std::vector<std::string>& dns() const { return dns_; }

    // Empty without DNS servers, else "dns=" and the addresses joined by ",".
    std::string dnsArgument() const;
    // The arguments after the program's name.
    std::vector<std::string> build() const;
    // The session's up script, as a configuration line that goes after the caller's
    // configuration (the DNS servers are the session's own). Empty when the DNS tool's path
    // cannot be written as one line.
    std::string upDirective() const;
    // The session's DNS servers as host routes into the tunnel, one configuration line each
    // ("route A 255.255.255.255", "route-ipv6 A/128"), leaving out any line the configuration
    // already holds. The DNS tool makes these servers the machine's resolvers: without a
    // route of their own they are reached through the LAN whenever the gateway takes less
    // than all traffic, around the tunnel and into the kill switch's DNS block. Only
    // addresses make a line; the caller has checked them. A server that is the gateway itself
    // gets none: its route into the tunnel would take the tunnel's own packets in too.
    std::vector<std::string> dnsRouteDirectives(const std::string& configuration, const std::string& gatewayAddress) const;

    // The tunnel's own IPv6 addresses: ::1 (ours) and ::2 (the gateway's) in a unique-local
    // /64 drawn at random once per helper process. A fixed prefix such as fd00::/64 is
    // also what many home routers hand out; the tunnel would then take the router's own
    // address and cut the machine off its LAN's IPv6.
    static const std::pair<std::string, std::string>& tunnelIPv6Addresses();

    static constexpr const char* dataCiphers = "AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305:AES-256-CBC";
    static constexpr const char* dataCiphersFallback = "AES-256-CBC";

private:
    std::filesystem::path ovpnPath_;
    std::filesystem::path dnsManagerPath_;
    std::filesystem::path managementSocket_;
    std::vector<std::string> dns_;
};

} // namespace openvpnhelper
