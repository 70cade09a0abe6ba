#include "ParamsBuilder.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <array>
#include <cstdio>
#include <set>
#include <sstream>

namespace openvpnhelper {

ParamsBuilder::ParamsBuilder(std::filesystem::path ovpnPath, std::filesystem::path dnsManagerPath,
                             std::filesystem::path managementSocket, std::vector<std::string> dns)
    : ovpnPath_(std::move(ovpnPath)), dnsManagerPath_(std::move(dnsManagerPath)), managementSocket_(std::move(managementSocket)),
      dns_(std::move(dns)) {}

std::string ParamsBuilder::dnsArgument() const {
    if (dns_.empty()) return {};
    std::string out = "dns=";
    for (std::size_t i = 0; i < dns_.size(); ++i) {
        if (i) out += ",";
        out += dns_[i];
    }
    return out;
}

const std::pair<std::string, std::string>& ParamsBuilder::tunnelIPv6Addresses() {
    static const std::pair<std::string, std::string> addresses = [] {
        // fd00::/8 and a 40-bit global ID, then a 16-bit subnet: a unique-local /64.
        std::array<unsigned char, 7> random{};
        std::size_t filled = 0;
        while (filled < random.size()) {
            auto n = ::getrandom(random.data() + filled, random.size() - filled, 0);
            if (n > 0) filled += static_cast<std::size_t>(n);
        }
        char prefix[40];
        std::snprintf(prefix, sizeof prefix, "fd%02x:%02x%02x:%02x%02x:%02x%02x::", random[0], random[1], random[2],
                      random[3], random[4], random[5], random[6]);
        return std::make_pair(std::string(prefix) + "1", std::string(prefix) + "2");
    }();
    return addresses;
}

std::vector<std::string> ParamsBuilder::build() const {
    // The management interface listens on a socket in the helper's root-only folder,
    // never on a TCP port that any local user could reach.
    return {"--management", managementSocket_.string(), "unix",
            // The credentials come over that socket, never in a file on disk. No hold: OpenVPN
            // sets up its link while the helper connects, and waits for the helper at the
            // credential query, before any state the helper acts on.
            "--management-query-passwords",
            // Needed to run the DNS tool below; the configuration itself can name no script
            // (the validator refuses every option that runs a command).
            "--script-security", "2",
            "--mute", "5",
            "--hand-window", "30",
            "--dev", "tun",
            // The checked configuration, then the session's up script (upDirective()), written
            // by the helper to standard input. Read again only on a restart by SIGHUP, which
            // finds nothing there and ends OpenVPN; the helper ends the session at the
            // reconnect that comes first anyway.
            "--config", "stdin",
            // After the configuration, so that it wins over the file's own "verb": below 3
            // OpenVPN never says that its management interface listens.
            "--verb", "3",
            // All global IPv6 is routed into the tunnel as well, so the user's IPv6 traffic
            // does not go around a tunnel that carries only IPv4.
            "--ifconfig-ipv6", tunnelIPv6Addresses().first, tunnelIPv6Addresses().second,
            "--route-ipv6", "2000::/3",
            "--suppress-timestamps",
            // OpenVPN 2.6 negotiates data ciphers; gateways that only know the
            // configuration's cipher still connect through the fallback.
            "--data-ciphers", dataCiphers,
            "--data-ciphers-fallback", dataCiphersFallback,
            // OpenVPN splits a script's command line like a shell: the path is quoted.
            "--down", "'" + dnsManagerPath_.string() + "' restore"};
}

std::string ParamsBuilder::upDirective() const {
    // The same command line as "--up" would take, in double quotes on one configuration line.
    std::string command = "'" + dnsManagerPath_.string() + "' set " + dnsArgument();
    std::string line = "up \"";
    for (char c : command) {
        if (c == '\n' || c == '\r' || c == '\0') return {};
        if (c == '"' || c == '\\') line += '\\';
        line += c;
    }
    return line + "\"";
}

std::vector<std::string> ParamsBuilder::dnsRouteDirectives(const std::string& configuration,
                                                           const std::string& gatewayAddress) const {
    // The configuration's own lines, trimmed, so a route it already names is not added twice
    // (OpenVPN would try to add it twice and report the second as a failed route).
    std::set<std::string> present;
    std::istringstream lines(configuration);
    for (std::string line; std::getline(lines, line);) {
        const auto begin = line.find_first_not_of(" \t\r");
        if (begin == std::string::npos) continue;
        const auto end = line.find_last_not_of(" \t\r");
        present.insert(line.substr(begin, end - begin + 1));
    }
    std::vector<std::string> directives;
    for (const auto& server : dns_) {
        if (server == gatewayAddress) continue;
        unsigned char address[sizeof(in6_addr)];
        std::string line;
        if (::inet_pton(AF_INET, server.c_str(), address) == 1) {
            line = "route " + server + " 255.255.255.255";
        } else if (::inet_pton(AF_INET6, server.c_str(), address) == 1) {
            line = "route-ipv6 " + server + "/128";
        } else {
            continue;
        }
        if (present.insert(line).second) directives.push_back(line);
    }
    return directives;
}

} // namespace openvpnhelper
