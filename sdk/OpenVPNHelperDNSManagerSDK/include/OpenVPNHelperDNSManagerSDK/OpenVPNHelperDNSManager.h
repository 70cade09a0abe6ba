#pragma once

#include "OpenVPNHelperDNSManagerSDK/DnsService.h"
#include "OpenVPNHelperDNSManagerSDK/ForeignOptionParser.h"
#include "OpenVPNHelperDNSManagerSDK/NetworkStateFeeder.h"
#include "OpenVPNHelperDNSManagerSDK/ResolverBridge.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dnsmanager {

// The DNS tool's entry: openvpn runs it as its up script with "set" (and "dns=" with the
// tunnel's servers, or the pushed options in its environment) and as its down script
// with "restore". It prints nothing and always ends with status 0.
class OpenVPNHelperDNSManager {
public:
    static constexpr const char* toolIdentifier = "com.quillon.macos.crewvane.ovpnDnsManager";

    struct Command {
        enum class Kind { none, set, restore };
        Kind kind = Kind::none;
        std::vector<std::string> dnsServers; // for set, as found (not yet checked as addresses)
        // The tunnel's device as openvpn names it to its scripts (the variable "dev").
        std::optional<std::string> tunnelInterface;
    };

    // With a feeder, a set first publishes the machine's network state; with a bridge,
    // the system resolver follows the store after each set and restore.
    explicit OpenVPNHelperDNSManager(DnsService dnsService, std::shared_ptr<NetworkStateFeeder> feeder = nullptr,
                                     std::shared_ptr<ResolverBridge> bridge = nullptr);

    // The tool as installed: the default store, and on the system store the feeder and bridge.
    static OpenVPNHelperDNSManager makeDefault();

    // What the arguments (argument 0 is the program) and the environment ask for.
    static Command command(const std::vector<std::string>& arguments, const Environment& environment);

    void run(const std::vector<std::string>& arguments, const Environment& environment);

    DnsService dnsService;

private:
    std::shared_ptr<NetworkStateFeeder> feeder_;
    std::shared_ptr<ResolverBridge> bridge_;
};

} // namespace dnsmanager
