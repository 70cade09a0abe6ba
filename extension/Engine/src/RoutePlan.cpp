#include "FerrowaveEngine/RoutePlan.h"

#include <algorithm>
#include <tuple>

namespace ferrowave::engine {

namespace {

const char* familyFlag(IpAddress::Family family) { return family == IpAddress::Family::v4 ? "-4" : "-6"; }

std::string tableName(unsigned table) {
    return table == RoutePlan::mainTable ? std::string("main") : std::to_string(table);
}

std::string describe(const RoutePlan::Step& step, const char* verb) {
    using Kind = RoutePlan::Step::Kind;
    switch (step.kind) {
    case Kind::linkMtu: return "link set dev " + step.device + " mtu " + std::to_string(step.mtu);
    case Kind::linkUp: return "link set dev " + step.device + " up";
    case Kind::address: return std::string("address ") + verb + " " + step.network.toString() + " dev " + step.device;
    case Kind::route: {
        std::string text = std::string(familyFlag(step.family)) + " route " + verb + " " + step.network.toString();
        if (step.unreachable) {
            return std::string(familyFlag(step.family)) + " route " + verb + " unreachable " +
                   step.network.toString() + " table " + tableName(step.table);
        }
        if (step.via) {
            text += " via " + step.via->toString();
        }
        return text + " dev " + step.device + " table " + tableName(step.table);
    }
    case Kind::rule: {
        std::string text = std::string(familyFlag(step.family)) + " rule " + verb;
        if (step.fwmarkNot) {
            text += " not fwmark " + std::to_string(*step.fwmarkNot);
        }
        if (step.fwmark) {
            text += " fwmark " + std::to_string(*step.fwmark);
        }
        if (step.uid) {
            text += " uidrange " + std::to_string(*step.uid) + "-" + std::to_string(*step.uid);
        }
        text += " table " + tableName(step.table);
        if (step.suppressPrefixLength) {
            text += " suppress_prefixlength " + std::to_string(*step.suppressPrefixLength);
        }
        return text + " priority " + std::to_string(step.priority);
    }
    }
    return {};
}

} // namespace

std::string RoutePlan::Step::text() const { return describe(*this, "add"); }

std::string RoutePlan::Step::undoText() const { return undoable() ? describe(*this, "del") : std::string(); }

std::string RoutePlan::Leftover::text() const {
    return std::string(familyFlag(family)) +
           (kind == Kind::rulesAtPriority ? " rule del priority " : " route flush table ") + std::to_string(value);
}

RoutePlan RoutePlan::make(const EngineConfiguration& configuration, const Settings& settings,
                          const std::optional<EndpointRoute>& endpointRoute) {
    RoutePlan plan;
    const auto& name = settings.interfaceName;
    auto add = [&](Step::Kind kind) -> Step& {
        Step step;
        step.kind = kind;
        step.device = name;
        plan.steps_.push_back(std::move(step));
        return plan.steps_.back();
    };

    add(Step::Kind::linkMtu).mtu = settings.mtu;
    auto& address = add(Step::Kind::address);
    address.network = configuration.localAddress();
    address.family = address.network.address().family();
    add(Step::Kind::linkUp);

    // The tunnel's routes: include-all takes the whole of IPv4; otherwise the blocks the
    // gateway gives (a default route among them for a gateway of all traffic). Where a
    // family's default route is taken, its narrower blocks add nothing.
    std::vector<IpNetwork> routes;
    if (configuration.includeAllNetworks()) {
        routes.push_back(*IpNetwork::parse("0.0.0.0/0"));
    }
    for (const auto& cidr : configuration.tunnelCidrs()) {
        const auto network = cidr.network();
        if (std::find(routes.begin(), routes.end(), network) == routes.end()) {
            routes.push_back(network);
        }
    }
    auto whole = [&](IpAddress::Family family) {
        return std::any_of(routes.begin(), routes.end(), [&](const IpNetwork& route) {
            return route.isDefaultRoute() && route.address().family() == family;
        });
    };
    const bool wholeV4 = whole(IpAddress::Family::v4);
    const bool wholeV6 = whole(IpAddress::Family::v6);
    std::erase_if(routes, [&](const IpNetwork& route) {
        const bool covered = route.address().isV4() ? wholeV4 : wholeV6;
        return covered && !route.isDefaultRoute();
    });
    // The tunnel's DNS servers become the member's resolvers: each one the blocks leave out
    // gets a host route in, or the member's lookups would be asked through the LAN, around
    // the tunnel (and into the kill switch's DNS block). Not the gateway itself: its packets
    // carry the tunnel and stay outside.
    for (const auto& server : configuration.dnsServers()) {
        const bool covered = std::any_of(routes.begin(), routes.end(), [&](const IpNetwork& route) { return route.contains(server); });
        if (!covered && server != configuration.gatewayAddress()) {
            routes.push_back(*IpNetwork::parse(server.toString() + "/" + std::to_string(server.bitLength())));
        }
    }
    bool coversGateway = false;
    bool v4 = false;
    bool v6 = false;
    for (const auto& route : routes) {
        auto& step = add(Step::Kind::route);
        step.family = route.address().family();
        step.network = route;
        step.table = settings.table;
        coversGateway = coversGateway || route.contains(configuration.gatewayAddress());
        (route.address().isV4() ? v4 : v6) = true;
    }
    // A tunnel that takes the whole of one family lets none of the other out in clear: that
    // family has no default route through the tunnel (the tunnel has no address of it), so
    // its default in the tunnel's table is unreachable and the member's sockets fail at once
    // instead of leaving through the LAN. Local networks stay reachable where they are kept
    // outside (the rule before the table's). Without IPv6 in the kernel there is none to stop.
    const bool blockedV6 = wholeV4 && !wholeV6 && settings.ipv6;
    const bool blockedV4 = wholeV6 && !wholeV4;
    for (const auto& [blocked, family, text] : {std::tuple{blockedV6, IpAddress::Family::v6, "::/0"},
                                                std::tuple{blockedV4, IpAddress::Family::v4, "0.0.0.0/0"}}) {
        if (!blocked) {
            continue;
        }
        auto& step = add(Step::Kind::route);
        step.family = family;
        step.network = *IpNetwork::parse(text);
        step.unreachable = true;
        step.device.clear();
        step.table = settings.table;
        coversGateway = coversGateway || configuration.gatewayAddress().family() == family;
        (family == IpAddress::Family::v4 ? v4 : v6) = true;
    }
    if (coversGateway && endpointRoute && endpointRoute->device != name) {
        const auto& gateway = configuration.gatewayAddress();
        auto& step = add(Step::Kind::route);
        step.family = gateway.family();
        step.network = *IpNetwork::parse(gateway.toString() + "/" + std::to_string(gateway.bitLength()));
        step.via = endpointRoute->via;
        step.device = endpointRoute->device;
        step.table = settings.table;
    }
    for (const auto& [present, family] : {std::pair{v4, IpAddress::Family::v4}, std::pair{v6, IpAddress::Family::v6}}) {
        if (!present) {
            continue;
        }
        plan.leftovers_.push_back({Leftover::Kind::rulesAtPriority, family, settings.rulePriority});
        plan.leftovers_.push_back({Leftover::Kind::rulesAtPriority, family, settings.rulePriority + 1});
        if (settings.owner) {
            plan.leftovers_.push_back({Leftover::Kind::rulesAtPriority, family, settings.rulePriority + 2});
        }
        plan.leftovers_.push_back({Leftover::Kind::routesInTable, family, settings.table});
        // The table holds a default route of this family (into the tunnel or unreachable).
        const bool defaultRoute = family == IpAddress::Family::v4 ? wholeV4 || blockedV4 : wholeV6 || blockedV6;
        if (defaultRoute && configuration.keepsLocalNetworksOutside()) {
            auto& suppress = add(Step::Kind::rule);
            suppress.family = family;
            suppress.device.clear();
            suppress.table = mainTable;
            suppress.suppressPrefixLength = 0;
            suppress.uid = settings.owner;
            suppress.priority = settings.rulePriority;
        }
        if (!settings.owner) {
            auto& tunnel = add(Step::Kind::rule);
            tunnel.family = family;
            tunnel.device.clear();
            tunnel.fwmarkNot = settings.table;
            tunnel.table = settings.table;
            tunnel.priority = settings.rulePriority + 1;
            continue;
        }
        // "not" inverts a whole rule, every selector of it: the owner's rule cannot also say
        // "not marked". wireguard-go's marked packets take the main table's path by a rule of
        // their own first (they are root's, so this matters where the owner is root).
        auto& marked = add(Step::Kind::rule);
        marked.family = family;
        marked.device.clear();
        marked.fwmark = settings.table;
        marked.table = mainTable;
        marked.priority = settings.rulePriority + 1;
        auto& tunnel = add(Step::Kind::rule);
        tunnel.family = family;
        tunnel.device.clear();
        tunnel.uid = settings.owner;
        tunnel.table = settings.table;
        tunnel.priority = settings.rulePriority + 2;
    }
    return plan;
}

} // namespace ferrowave::engine
