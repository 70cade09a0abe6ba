#pragma once

#include "FerrowaveEngine/EngineConfiguration.h"

#include <optional>
#include <sys/types.h>
#include <string>
#include <vector>

namespace ferrowave::engine {

// The changes that bring one tunnel's interface and routes up, in order; every one but the
// link settings is taken back when the tunnel goes down. Routes go into a table of the
// tunnel's own, reached by a rule for the traffic that wireguard-go has not marked (its own
// packets to the gateway carry the mark and keep the path they had) and, when the tunnel has
// an owner, that user's traffic alone (uidrange): another user's packets, root's included,
// never enter it. Table, priorities and interface are the tunnel's own, never another's. So:
//  - include-all off: the blocks the gateway gives (tunnel_cidrs) in the tunnel's table and
//    nothing else; a gateway of all traffic gives the default route "0.0.0.0/0";
//  - include-all on: a default route for the whole of IPv4 in the tunnel's table;
//  - with a default route in the table, unless local networks go into the tunnel too
//    (include-all without exclude-local), a rule before it that lets the main table's more
//    specific routes (the local networks) win;
//  - a tunnel that takes the whole of IPv4 but carries no IPv6 (no "::/0" among its blocks)
//    makes IPv6 unreachable in its table, so IPv6 never leaves in clear beside it (local
//    networks kept outside still are reached); likewise IPv4 beside a whole-IPv6 tunnel;
//  - the gateway's own address keeps its path outside the tunnel when a tunnel route covers it.
// Priorities, from rulePriority on: the local networks' rule, then without an owner the rule of
// all unmarked traffic; with one, wireguard-go's marked packets to the main table, then the
// owner's traffic to the tunnel's table.
// A pure function of the settings; RouteManager carries it out.
class RoutePlan {
public:
    struct Settings {
        std::string interfaceName;
        int mtu = 1420;
        unsigned table = 51820;       // routing table number, also the mark of wireguard-go's packets
        unsigned rulePriority = 5200; // the rule that keeps local networks outside; the tunnel rule is next
        std::optional<uid_t> owner;   // whose traffic the rules select; none: everyone's
        bool ipv6 = true;             // the kernel has IPv6 (booted without it there is none to stop)
    };
    // How the gateway is reached before the tunnel is up.
    struct EndpointRoute {
        std::optional<IpAddress> via;
        std::string device;
    };

    static constexpr unsigned mainTable = 254;

    // One change. Which members count depends on the kind:
    //   linkMtu   device, mtu
    //   address   device, network (the local address with its prefix length)
    //   linkUp    device
    //   route     family, network (the destination), via, device, table; or, unreachable,
    //             family, network and table alone (no device: it stays until taken back)
    //   rule      family, priority, table, fwmarkNot (packets without that mark), fwmark (packets
    //             with it), uid (that user's packets alone), suppressPrefixLength
    struct Step {
        enum class Kind { linkMtu, address, linkUp, route, rule };
        Kind kind = Kind::linkUp;
        IpAddress::Family family = IpAddress::Family::v4;
        std::string device;
        int mtu = 0;
        IpNetwork network;
        std::optional<IpAddress> via;
        unsigned table = 0;
        unsigned priority = 0;
        std::optional<unsigned> fwmarkNot;
        std::optional<unsigned> fwmark;
        std::optional<uid_t> uid;
        std::optional<int> suppressPrefixLength;
        bool unreachable = false;

        // Link settings stay until the interface goes away with wireguard-go.
        bool undoable() const { return kind != Kind::linkMtu && kind != Kind::linkUp; }
        // What the step does, written as `ip` takes it ("-4 route add 10.0.0.0/8 dev fw0
        // table 51820"), for log lines and error messages; the undo with "del" for "add".
        std::string text() const;
        std::string undoText() const;
    };

    // What an engine that died without stopping may have left behind; cleared first, its
    // absence is fine (a leftover would make an "add" fail).
    struct Leftover {
        enum class Kind { rulesAtPriority, routesInTable };
        Kind kind = Kind::routesInTable;
        IpAddress::Family family = IpAddress::Family::v4;
        unsigned value = 0; // the priority or the table
        std::string text() const; // "-4 rule del priority 5200", "-4 route flush table 51820"
    };

    static RoutePlan make(const EngineConfiguration& configuration, const Settings& settings,
                          const std::optional<EndpointRoute>& endpointRoute);

    const std::vector<Step>& steps() const { return steps_; }
    const std::vector<Leftover>& leftovers() const { return leftovers_; }

private:
    std::vector<Step> steps_;
    std::vector<Leftover> leftovers_;
};

} // namespace ferrowave::engine
