#include "VPN/ServersListBuilder.h"

#include "Models/ServerBundleQueries.h"
#include "VPN/ServerDistance.h"

#include <algorithm>
#include <limits>

namespace velmora {

ServersListBuilder::ServersListBuilder(std::shared_ptr<RandomSource> random)
    : random_(random ? std::move(random) : RandomSource::system()) {}

std::optional<ServerLists> ServersListBuilder::buildServerLists(const clientapi::ServerBundle& bundle,
                                                                const std::optional<UserLocation>& location) const {
    auto servers = serversByProtocol(bundle);
    if (!servers || servers->empty()) return std::nullopt;
    ServerLists lists;
    for (auto& [protocol, list] : *servers) {
        if (location) {
            lists[protocol] = orderedServers(groupsByDistance(list, *location));
        } else {
            random_->shuffle(list);
            lists[protocol] = std::move(list);
        }
    }
    return lists;
}

std::optional<ServersListBuilder::GatewayLists> ServersListBuilder::buildServerListsForAnyOf(
    const std::vector<clientapi::ServerBundle>& bundles, const std::optional<UserLocation>& location) const {
    if (bundles.empty()) return std::nullopt;
    if (bundles.size() == 1) return GatewayLists(bundles.front().id, buildServerLists(bundles.front(), location));
    if (!location) {
        const auto& chosen = bundles[static_cast<size_t>(random_->uniformBelow(bundles.size()))];
        return GatewayLists(chosen.id, buildServerLists(chosen, std::nullopt));
    }

    // Insertion order: an id keeps the place of its first appearance and the lists of its last.
    std::vector<std::pair<int64_t, ServerLists>> table;
    for (const auto& bundle : bundles) {
        if (!bundle.id) continue;
        auto lists = buildServerLists(bundle, location);
        if (!lists) continue;
        auto existing = std::find_if(table.begin(), table.end(), [&](const auto& entry) { return entry.first == *bundle.id; });
        if (existing != table.end()) {
            existing->second = std::move(*lists);
        } else {
            table.emplace_back(*bundle.id, std::move(*lists));
        }
    }
    if (table.empty()) return std::nullopt;

    std::vector<double> nearness;
    nearness.reserve(table.size());
    for (const auto& [id, lists] : table) {
        double nearest = std::numeric_limits<double>::max();
        for (const auto& [protocol, list] : lists) {
            if (list.empty()) continue;
            if (auto distance = distanceBetween(*location, list.front().location)) nearest = std::min(nearest, *distance);
        }
        nearness.push_back(nearest);
    }
    size_t best = 0;
    for (size_t i = 1; i < table.size(); ++i) {
        if (nearness[i] < nearness[best]) best = i;  // strict: ties stay with the earlier gateway
    }
    return GatewayLists(table[best].first, std::move(table[best].second));
}

std::vector<ServersGroup> ServersListBuilder::groupsByDistance(const std::vector<Server>& servers,
                                                               const UserLocation& location) const {
    std::vector<ServersGroup> groups;
    for (const auto& server : servers) {
        auto distance = distanceBetween(location, server.location);
        if (!distance) continue;
        const int64_t bucket = distanceBucket(*distance);
        auto group = std::find_if(groups.begin(), groups.end(), [&](const ServersGroup& g) { return g.distance == bucket; });
        if (group != groups.end()) {
            group->servers.push_back(server);
        } else {
            groups.push_back(ServersGroup{{server}, bucket});
        }
    }
    std::sort(groups.begin(), groups.end(), [](const ServersGroup& a, const ServersGroup& b) { return a.distance < b.distance; });
    return groups;
}

std::vector<Server> ServersListBuilder::orderedServers(const std::vector<ServersGroup>& groups) const {
    std::vector<Server> ordered;
    for (const auto& group : groups) {
        auto servers = group.servers;
        random_->shuffle(servers);
        ordered.insert(ordered.end(), std::make_move_iterator(servers.begin()), std::make_move_iterator(servers.end()));
    }
    return ordered;
}

} // namespace velmora
