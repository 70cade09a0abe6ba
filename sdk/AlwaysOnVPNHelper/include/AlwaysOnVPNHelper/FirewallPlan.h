#pragma once

#include "AlwaysOnVPNHelper/AllowedAddress.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace alwayson {

// What the kill switch will enforce, worked out from the settings without touching the
// system: the packet-filter rules file (kept byte for byte in its historical form, the
// file administrators and support read) and the nftables transaction that enforces the
// same rules here.
//
// pf applies the last matching rule, nftables the first, so the chains list the rules
// in the opposite order of the file: loopback, replies, tunnels, allowed gateways, then
// the DNS drop (which therefore beats the private ranges), DHCP, DHCPv6, private
// ranges, multicast. Anything else meets the chains' drop policy.
class FirewallPlan {
public:
    static constexpr const char* tableName = "velmora_killswitch";

    // None when any address is not a valid IPv4/IPv6 address with optional prefix: the
    // whole request is refused then. The interface counts only when it is a tunnel name;
    // so does each of the other tunnel links, listed after it.
    static std::optional<FirewallPlan> make(const std::vector<std::string>& allowedIps, const std::string& interfaceName,
                                            bool allowDNS = false, const std::vector<std::string>& tunnelLinks = {});

    // A tracked connection as conntrack keeps it: its original direction.
    struct Flow {
        AllowedAddress::Family family = AllowedAddress::Family::ipv4;
        int protocol = 0;                          // IPPROTO_TCP, IPPROTO_UDP, ...
        std::array<unsigned char, 16> source{};     // network order; 4 bytes for IPv4
        std::array<unsigned char, 16> destination{};
        int destinationPort = -1;                  // -1 without ports
        bool destinationIsLocal = false;           // an address of this machine (an incoming flow)
    };

    // Whether these rules let the flow go on on its addresses and ports alone. Flows that
    // only the tunnel or IPsec rules admit are not recognised (conntrack does not keep
    // interfaces): ending them costs nothing, as every packet of theirs passes again and
    // starts a new entry.
    bool admitsFlow(const Flow& flow) const;

    // Whether these rules let through every flow the earlier ones did: each earlier
    // address covered, every earlier tunnel still listed, the same DNS rule. Rules that
    // only widen leave no tracked flow to end. False, to be safe, when checking would
    // take long (many earlier addresses no longer listed as they were).
    bool admitsAllOf(const FirewallPlan& earlier) const;

    const std::vector<AllowedAddress>& addresses() const { return addresses_; }
    const std::vector<std::string>& tunnelInterfaces() const { return tunnels_; }

    // The rules file, byte for byte.
    std::string rulesFile() const;
    // One nftables transaction (for "nft -f -") that replaces the table whole.
    std::string nftTransaction() const;
    // Removes the table; succeeds also when there is none (it is created first in the
    // same transaction).
    static std::string removalTransaction();

private:
    std::vector<AllowedAddress> addresses_;
    std::vector<std::string> tunnels_;
    bool allowDNS_ = false;
};

} // namespace alwayson
