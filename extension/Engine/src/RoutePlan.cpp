#include "FerrowaveEngine/RoutePlan.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace ferrowave::engine {

namespace {

std::vector<std::string> with(std::vector<std::string> words, const char* verb) {
    for (auto& word : words) {
        if (word == "add") {
            word = verb;
            break;
        }
    }
    return words;
}

std::string familyFlag(const IpAddress& address) { return address.isV4() ? "-4" : "-6"; }

} // namespace

RoutePlan RoutePlan::make(const EngineConfiguration& configuration, const Settings& settings,
                          const std::optional<EndpointRoute>& endpointRoute) {
    RoutePlan plan;
    const auto& name = settings.interfaceName;
    const auto table = std::to_string(settings.table);
    auto addStep = [&](std::vector<std::string> apply, bool undoable) {
        Step step;
        step.undo = undoable ? with(apply, "del") : std::vector<std::string>{};
        step.apply = std::move(apply);
        plan.steps_.push_back(std::move(step));
    };

    addStep({"link", "set", "dev", name, "mtu", std::to_string(settings.mtu)}, false);
    addStep({"address", "add", configuration.localAddress().toString(), "dev", name}, true);
    addStep({"link", "set", "dev", name, "up"}, false);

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
        addStep({familyFlag(route.address()), "route", "add", route.toString(), "dev", name, "table", table}, true);
        coversGateway = coversGateway || route.contains(configuration.gatewayAddress());
        (route.address().isV4() ? v4 : v6) = true;
    }
    if (coversGateway && endpointRoute && endpointRoute->device != name) {
        const auto& gateway = configuration.gatewayAddress();
        std::vector<std::string> words = {familyFlag(gateway), "route", "add",
                                          gateway.toString() + "/" + std::to_string(gateway.bitLength())};
        if (endpointRoute->via) {
            words.insert(words.end(), {"via", *endpointRoute->via});
        }
        words.insert(words.end(), {"dev", endpointRoute->device, "table", table});
        addStep(words, true);
    }
    const auto suppressPriority = std::to_string(settings.rulePriority);
    const auto tunnelPriority = std::to_string(settings.rulePriority + 1);
    for (const auto& [present, flag] : {std::pair{v4, "-4"}, std::pair{v6, "-6"}}) {
        if (!present) {
            continue;
        }
        plan.cleanup_.push_back({flag, "rule", "del", "priority", suppressPriority});
        plan.cleanup_.push_back({flag, "rule", "del", "priority", tunnelPriority});
        plan.cleanup_.push_back({flag, "route", "flush", "table", table});
        if (configuration.routesAllTraffic() && configuration.keepsLocalNetworksOutside()) {
            addStep({flag, "rule", "add", "table", "main", "suppress_prefixlength", "0", "priority", suppressPriority},
                    true);
        }
        addStep({flag, "rule", "add", "not", "fwmark", table, "table", table, "priority", tunnelPriority}, true);
    }
    return plan;
}

std::optional<RoutePlan::EndpointRoute> RoutePlan::parseRouteGet(const std::string& json) {
    const auto root = nlohmann::json::parse(json, nullptr, false);
    if (root.is_discarded() || !root.is_array() || root.empty() || !root[0].is_object()) {
        return std::nullopt;
    }
    const auto& entry = root[0];
    if (!entry.contains("dev") || !entry["dev"].is_string()) {
        return std::nullopt;
    }
    EndpointRoute route;
    route.device = entry["dev"].get<std::string>();
    if (entry.contains("gateway") && entry["gateway"].is_string()) {
        route.via = entry["gateway"].get<std::string>();
    }
    return route;
}

} // namespace ferrowave::engine
