#include "FerrowaveEngine/RoutePlan.h"

#include <algorithm>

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

    std::vector<IpNetwork> routes;
    if (configuration.routesAllTraffic()) {
        routes.push_back(*IpNetwork::parse("0.0.0.0/0"));
    } else {
        for (const auto& cidr : configuration.tunnelCidrs()) {
            const auto network = cidr.network();
            if (std::find(routes.begin(), routes.end(), network) == routes.end()) {
                routes.push_back(network);
            }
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
        if (configuration.routesAllTraffic() && configuration.keepsLocalNetworksOutside()) {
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
