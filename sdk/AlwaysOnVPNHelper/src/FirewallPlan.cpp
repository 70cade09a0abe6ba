#include "AlwaysOnVPNHelper/FirewallPlan.h"

#include "AlwaysOnVPNHelper/InterfaceNames.h"

#include <set>
#include <sstream>

namespace alwayson {

namespace {
constexpr const char* privateRanges = "{ 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16 }";

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

enum class Direction { out, in, forward };
} // namespace

std::optional<FirewallPlan> FirewallPlan::make(const std::vector<std::string>& allowedIps, const std::string& interfaceName,
                                               bool allowDNS) {
    FirewallPlan plan;
    plan.allowDNS_ = allowDNS;
    for (const auto& ip : allowedIps) {
        auto address = AllowedAddress::parse(ip);
        if (!address) return std::nullopt;
        plan.addresses_.push_back(*address);
    }
    if (InterfaceNames::isTunnelInterfaceName(interfaceName)) plan.tunnels_.push_back(interfaceName);
    return plan;
}

std::string FirewallPlan::rulesFile() const {
    std::vector<std::string> ips;
    for (const auto& a : addresses_) ips.push_back(a.text());
    std::ostringstream f;
    f << "\n"
      << "# Set variables\n"
      << "private_ips = \"" << privateRanges << "\"\n"
      << "vpn_tunnels = \"{ " << join(tunnels_, ", ") << " }\"\n"
      << "\n"
      << "set block-policy drop\n"
      << "set ruleset-optimization basic\n"
      << "\n"
      << "# Allow traffic on the loop back interface\n"
      << "set skip on lo0\n"
      << "\n"
      << "# Start by blocking all traffic by default\n"
      << "block all\n"
      << "\n"
      << "# Allow DHCP\n"
      << "pass out inet proto udp from 0.0.0.0 to 255.255.255.255 port 67 keep state\n"
      << "pass in proto udp from any to any port 68 keep state\n"
      << "\n"
      << "# Allow DHCPv6\n"
      << "pass inet6 proto ipv6-icmp from any to ff02::1/16 keep state\n"
      << "pass out inet6 proto udp from any to any port 547 keep state\n"
      << "pass in inet6 proto udp from any to any port 546 keep state\n"
      << "\n"
      << "# Allow all private IPs\n"
      << "pass in from $private_ips to any keep state\n"
      << "pass out from any to $private_ips keep state\n"
      << "\n"
      << "# Allow multicast\n"
      << "pass proto udp from any to 224.0.0.0/24 keep state\n"
      << "pass proto udp from 224.0.0.0/24 to any keep state\n"
      << "\n"
      << "# Block DNS even when private IPs are permitted\n"
      << (allowDNS_ ? "pass" : "block") << " out proto {tcp, udp} from any to any port 53\n"
      << "\n"
      << "# Allow requests to VPN server (used to establish VPN connection)\n"
      << (ips.empty() ? std::string("# There are no ips to whitelist") : "pass proto { tcp, udp } from any to { " + join(ips, ", ") + " }")
      << "\n"
      << "\n"
      << "# Allow all requests on VPN interface\n"
      << (tunnels_.empty() ? "# There are no VPN interfaces to whitelist" : "pass on $vpn_tunnels all") << "\n";
    return f.str();
}

std::string FirewallPlan::nftTransaction() const {
    // Elements deduplicated and sorted so that equal settings give equal text.
    std::set<std::string> v4, v6;
    for (const auto& a : addresses_) (a.family() == AllowedAddress::Family::ipv4 ? v4 : v6).insert(a.network());
    auto elements = [](const auto& items, bool quoted) {
        std::vector<std::string> parts;
        for (const auto& i : items) parts.push_back(quoted ? "\"" + i + "\"" : i);
        return join(parts, ", ");
    };

    std::ostringstream t;
    t << "table inet " << tableName << "\n"
      << "delete table inet " << tableName << "\n"
      << "table inet " << tableName << " {\n";
    t << "\tset allowed4 {\n\t\ttype ipv4_addr\n\t\tflags interval\n\t\tauto-merge\n";
    if (!v4.empty()) t << "\t\telements = { " << elements(v4, false) << " }\n";
    t << "\t}\n";
    t << "\tset allowed6 {\n\t\ttype ipv6_addr\n\t\tflags interval\n\t\tauto-merge\n";
    if (!v6.empty()) t << "\t\telements = { " << elements(v6, false) << " }\n";
    t << "\t}\n";
    t << "\tset tunnels {\n\t\ttype ifname\n";
    if (!tunnels_.empty()) t << "\t\telements = { " << elements(tunnels_, true) << " }\n";
    t << "\t}\n";

    auto chain = [&](const char* name, Direction d) {
        const bool out = d != Direction::in, in = d != Direction::out;
        t << "\tchain " << name << " {\n"
          << "\t\ttype filter hook " << name << " priority filter; policy drop;\n";
        if (d == Direction::out) t << "\t\toifname \"lo\" accept\n";
        if (d == Direction::in) t << "\t\tiifname \"lo\" accept\n";
        t << "\t\tct state established,related accept\n";
        if (in) t << "\t\tiifname @tunnels accept\n";
        if (out) t << "\t\toifname @tunnels accept\n";
        // IKEv2 over kernel ESP has no interface: its protected packets pass like tunnel traffic.
        if (in) t << "\t\tmeta ipsec exists accept\n";
        if (out) t << "\t\trt ipsec exists accept\n";
        if (out) {
            t << "\t\tmeta l4proto { tcp, udp } ip daddr @allowed4 accept\n"
              << "\t\tmeta l4proto { tcp, udp } ip6 daddr @allowed6 accept\n"
              << "\t\tmeta l4proto { tcp, udp } th dport 53 " << (allowDNS_ ? "accept" : "drop") << "\n"
              << "\t\tip saddr 0.0.0.0 ip daddr 255.255.255.255 udp dport 67 accept\n"
              << "\t\tmeta nfproto ipv6 udp dport 547 accept\n";
        }
        if (in) {
            t << "\t\tudp dport 68 accept\n"
              << "\t\tmeta nfproto ipv6 udp dport 546 accept\n";
        }
        t << "\t\tip6 daddr ff02::/16 meta l4proto ipv6-icmp accept\n";
        if (out) t << "\t\tip daddr " << privateRanges << " accept\n";
        if (in) t << "\t\tip saddr " << privateRanges << " accept\n";
        t << "\t\tip daddr 224.0.0.0/24 meta l4proto udp accept\n"
          << "\t\tip saddr 224.0.0.0/24 meta l4proto udp accept\n"
          << "\t}\n";
    };
    chain("output", Direction::out);
    chain("input", Direction::in);
    chain("forward", Direction::forward);
    t << "}\n";
    return t.str();
}

std::string FirewallPlan::removalTransaction() {
    return std::string("table inet ") + tableName + "\n" + "delete table inet " + tableName + "\n";
}

} // namespace alwayson
