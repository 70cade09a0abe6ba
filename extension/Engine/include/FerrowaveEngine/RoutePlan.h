#pragma once

#include "FerrowaveEngine/EngineConfiguration.h"

#include <optional>
#include <string>
#include <vector>

namespace ferrowave::engine {

// The `ip` commands that bring one tunnel's interface and routes up, each with the command
// that takes it back. Routes go into a table of the tunnel's own, reached by a rule for all
// traffic that wireguard-go has not marked (its own packets to the gateway carry the mark
// and keep the path they had). So:
//  - split tunnel: the CIDR blocks in the tunnel's table;
//  - all traffic: a default route in the tunnel's table, and, unless local networks go into
//    the tunnel too (include-all without exclude-local), a rule before it that lets the main
//    table's more specific routes (the local networks) win;
//  - the gateway's own address keeps its path outside the tunnel when a tunnel route covers it.
class RoutePlan {
public:
    struct Settings {
        std::string interfaceName;
        int mtu = 1420;
        unsigned table = 51820;       // routing table number, also the mark of wireguard-go's packets
        unsigned rulePriority = 5200; // the rule that keeps local networks outside; the tunnel rule is next
    };
    // How the gateway is reached before the tunnel is up ("ip route get").
    struct EndpointRoute {
        std::optional<std::string> via;
        std::string device;
    };
    struct Step {
        std::vector<std::string> apply;
        std::vector<std::string> undo; // empty: goes away with the interface
    };

    static RoutePlan make(const EngineConfiguration& configuration, const Settings& settings,
                          const std::optional<EndpointRoute>& endpointRoute);

    // Reads the JSON of "ip -j route get <address>".
    static std::optional<EndpointRoute> parseRouteGet(const std::string& json);

    const std::vector<Step>& steps() const { return steps_; }
    // Run first, failures ignored: rules and routes of the tunnel's table that an engine
    // which died without stopping left behind (they would make "add" fail).
    const std::vector<std::vector<std::string>>& leftoverCleanup() const { return cleanup_; }

private:
    std::vector<Step> steps_;
    std::vector<std::vector<std::string>> cleanup_;
};

} // namespace ferrowave::engine
