#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Opens a NETLINK_ROUTE socket (SOCK_CLOEXEC) and returns its descriptor, or -1 with errno
// set. The socket belongs to the network namespace it was made in, which is how a test
// points a watcher at a namespace of its own.
using NetlinkSocketFactory = std::function<int()>;
NetlinkSocketFactory defaultNetlinkSocketFactory();

// One reading of the kernel's links, addresses and default routes (an rtnetlink dump).
struct NetworkSnapshot {
    struct Link {
        int index = 0;
        std::string name;
        unsigned short type = 0;  // ARPHRD_*
        bool up = false;          // administratively up
        bool running = false;     // up with a carrier (IFF_RUNNING / IFF_LOWER_UP)
    };
    struct Address {
        int index = 0;
        int family = 0;
        bool global = false;      // RT_SCOPE_UNIVERSE, not tentative
        std::string text;
    };
    struct DefaultRoute {
        int index = 0;
        int family = 0;
        uint32_t metric = 0;
        std::optional<std::string> gateway;
    };

    std::vector<Link> links;
    std::vector<Address> addresses;
    std::vector<DefaultRoute> routes;  // main table, unicast, destination length 0

    // Throws std::system_error when the socket cannot be made or the dump fails.
    static NetworkSnapshot read(const NetlinkSocketFactory& factory = defaultNetlinkSocketFactory());

    const Link* link(int index) const;
    bool hasGlobalAddress(int index) const;
    // "State:/Network/Global/IPv4" for this reading: the IPv4 default route with the lowest
    // metric, whatever its link ({"PrimaryService", "PrimaryInterface", "Router"}); none
    // without one. Here rather than in NetworkStateFeeder, so that a program that only
    // publishes this key (the DNS tool) links nothing of the feeder's bus watching.
    std::optional<nlohmann::json> primaryService() const;
    // The link's default routes' lowest metric in a family, if it has one.
    std::optional<uint32_t> defaultRouteMetric(int index, int family) const;
};

} // namespace platform
