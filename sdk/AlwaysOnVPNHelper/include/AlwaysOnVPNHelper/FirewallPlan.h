#pragma once

#include "AlwaysOnVPNHelper/AllowedAddress.h"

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
    // whole request is refused then. The interface counts only when it is a tunnel name.
    static std::optional<FirewallPlan> make(const std::vector<std::string>& allowedIps, const std::string& interfaceName,
                                            bool allowDNS = false);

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
