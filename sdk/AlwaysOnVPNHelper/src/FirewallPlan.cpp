#include "AlwaysOnVPNHelper/FirewallPlan.h"

#include "AlwaysOnVPNHelper/InterfaceNames.h"

#include <netinet/in.h>

#include <algorithm>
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
                                               bool allowDNS, const std::vector<std::string>& tunnelLinks) {
    FirewallPlan plan;
    plan.allowDNS_ = allowDNS;
    for (const auto& ip : allowedIps) {
        auto address = AllowedAddress::parse(ip);
        if (!address) return std::nullopt;
        plan.addresses_.push_back(*address);
    }
    if (InterfaceNames::isTunnelInterfaceName(interfaceName)) plan.tunnels_.push_back(interfaceName);
    for (const auto& link : tunnelLinks)
        if (InterfaceNames::isTunnelInterfaceName(link) &&
            std::find(plan.tunnels_.begin(), plan.tunnels_.end(), link) == plan.tunnels_.end())
            plan.tunnels_.push_back(link);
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
        // Outgoing packets are judged one by one: a flow opened while the switch was off
        // (or through a tunnel that is gone) never leaves on its conntrack entry alone.
        // Replies coming in still need it; entries of refused flows are ended when the
        // rules are put in force.
        if (d != Direction::out) t << "\t\tct state established,related accept\n";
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
              << "\t\tip6 daddr { ff02::1:2, ff05::1:3 } udp dport 547 accept\n";
        }
        if (in) {
            t << "\t\tudp dport 68 accept\n"
              << "\t\tip6 saddr fe80::/10 udp dport 546 accept\n";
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

bool FirewallPlan::admitsFlow(const Flow& flow) const {
    using Family = AllowedAddress::Family;
    const bool v4 = flow.family == Family::ipv4;
    const bool tcpOrUdp = flow.protocol == IPPROTO_TCP || flow.protocol == IPPROTO_UDP;
    const bool udp = flow.protocol == IPPROTO_UDP;
    auto within = [&](const std::array<unsigned char, 16>& address, const char* network) {
        auto range = AllowedAddress::parse(network);
        return range && range->contains(flow.family, address.data());
    };
    auto anyOf = [&](const std::array<unsigned char, 16>& address, std::initializer_list<const char*> networks) {
        for (const char* n : networks)
            if (within(address, n)) return true;
        return false;
    };
    const auto& to = flow.destination;
    const auto& from = flow.source;

    // The loopback interface is never filtered.
    if (v4 ? (to[0] == 127 || from[0] == 127) : (within(to, "::1") || within(from, "::1"))) return true;
    // The chains' order: gateways, then the DNS drop, then the rest.
    if (tcpOrUdp)
        for (const auto& a : addresses_)
            if (a.contains(flow.family, to.data())) return true;
    if (tcpOrUdp && flow.destinationPort == 53) return false;
    if (v4) {
        if (udp && flow.destinationPort == 67 && within(from, "0.0.0.0/32") && within(to, "255.255.255.255/32")) return true;
        if (udp && flow.destinationPort == 68 && flow.destinationIsLocal) return true;
        if (anyOf(to, {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16"})) return true;
        if (flow.destinationIsLocal && anyOf(from, {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16"}))
            return true;
        if (udp && (within(to, "224.0.0.0/24") || within(from, "224.0.0.0/24"))) return true;
        return false;
    }
    if (udp && flow.destinationPort == 547 && anyOf(to, {"ff02::1:2", "ff05::1:3"})) return true;
    if (udp && flow.destinationPort == 546 && flow.destinationIsLocal && from[0] == 0xfe && (from[1] & 0xc0) == 0x80)
        return true;  // from a link-local server (fe80::/10)
    if (flow.protocol == IPPROTO_ICMPV6 && within(to, "ff02::/16")) return true;
    return false;
}

bool FirewallPlan::admitsAllOf(const FirewallPlan& earlier) const {
    if (earlier.allowDNS_ != allowDNS_) return false;
    std::set<std::string> tunnels(tunnels_.begin(), tunnels_.end());
    for (const auto& t : earlier.tunnels_)
        if (!tunnels.count(t)) return false;
    // The same network in both is the common case (the application sends its list again
    // with additions); an earlier network spelled otherwise is looked for in a wider one.
    std::set<std::pair<AllowedAddress::Family, std::string>> networks;
    for (const auto& a : addresses_) networks.emplace(a.family(), a.network());
    constexpr int mostLookups = 64;
    int lookups = 0;
    for (const auto& old : earlier.addresses_) {
        if (networks.count({old.family(), old.network()})) continue;
        if (++lookups > mostLookups) return false;
        if (std::none_of(addresses_.begin(), addresses_.end(), [&](const AllowedAddress& a) { return a.covers(old); }))
            return false;
    }
    return true;
}

std::string FirewallPlan::removalTransaction() {
    return std::string("table inet ") + tableName + "\n" + "delete table inet " + tableName + "\n";
}

} // namespace alwayson
