#pragma once

#include "OpenVPNHelperDNSManagerSDK/ResolverBridge.h"

#include <platform/DynamicStore.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace dnsmanager {

// Publishes the machine's network state in the keys the DNS tool reads, the way the
// system's configuration agent does elsewhere: "State:/Network/Global/IPv4" names the
// interface of the IPv4 default route as the primary service (no key without such a
// route), and that service's State DNS entry and the global DNS entry (also without a
// route) hold the system resolver's own settings. While the tool's record is in the store
// the DNS entries belong to the tunnel and are left alone.
class NetworkStateFeeder {
public:
    struct DefaultRoute {
        std::string interface;
        std::optional<std::string> router;
    };

    NetworkStateFeeder(std::string identifier, std::shared_ptr<platform::DynamicStore> store,
                       std::shared_ptr<const ResolverBridge> resolver,
                       std::filesystem::path routeTable = "/proc/net/route");

    // Throws nothing; false when the store refused a write.
    bool publish();

    // The IPv4 default route with the lowest metric in /proc/net/route text.
    static std::optional<DefaultRoute> defaultRoute(const std::string& routeTable);

private:
    std::string identifier_;
    std::shared_ptr<platform::DynamicStore> store_;
    std::shared_ptr<const ResolverBridge> resolver_;
    std::filesystem::path routeTable_;
};

} // namespace dnsmanager
