#include "VPN/ServerPicker.h"

#include "VPN/ServerDistance.h"

#include <algorithm>
#include <string>
#include <utility>

namespace velmora {

ServerPicker::ServerPicker(std::shared_ptr<RandomSource> random)
    : random_(random ? std::move(random) : RandomSource::system()) {}

std::vector<clientapi::TechnologyIp> ServerPicker::nearestCandidates(std::vector<clientapi::TechnologyIp> candidates,
                                                                     const std::optional<UserLocation>& location) const {
    if (!location) return candidates;
    std::vector<ServersGroup> groups;
    for (const auto& candidate : candidates) {
        auto distance = distanceBetween(*location, candidate.location);
        if (!distance) continue;
        const int64_t bucket = distanceBucket(*distance);
        auto group = std::find_if(groups.begin(), groups.end(), [&](const ServersGroup& g) { return g.distance == bucket; });
        if (group != groups.end()) {
            group->servers.push_back(candidate);
        } else {
            groups.push_back(ServersGroup{{candidate}, bucket});
        }
    }
    if (groups.empty()) return candidates;
    auto nearest = std::min_element(groups.begin(), groups.end(),
                                    [](const ServersGroup& a, const ServersGroup& b) { return a.distance < b.distance; });
    return std::move(nearest->servers);
}

std::optional<clientapi::TechnologyIp> ServerPicker::pickServer(const clientapi::ServerBundle& bundle,
                                                                 const std::optional<UserLocation>& location) const {
    if (!bundle.technologies) return std::nullopt;
    const std::string ikev2 = clientapi::rawValue(clientapi::ServerProtocol::ikev2);
    std::vector<clientapi::TechnologyIp> candidates;
    for (const auto& technology : *bundle.technologies) {
        if (technology.identifier != ikev2 || !technology.ips) continue;
        candidates.insert(candidates.end(), technology.ips->begin(), technology.ips->end());
    }
    if (candidates.empty()) return std::nullopt;
    candidates = nearestCandidates(std::move(candidates), location);
    return candidates[static_cast<size_t>(random_->uniformBelow(candidates.size()))];
}

std::optional<clientapi::ServerBundle> ServerPicker::pickBundle(const std::vector<clientapi::ServerBundle>& bundles,
                                                                const std::optional<UserLocation>& location) const {
    if (bundles.empty()) return std::nullopt;
    if (bundles.size() == 1) return bundles.front();

    // Insertion order: an identifier keeps the place of its first appearance and the pick of its last.
    std::vector<std::pair<std::string, clientapi::TechnologyIp>> table;
    for (const auto& bundle : bundles) {
        if (!bundle.identifier) continue;
        auto picked = pickServer(bundle, location);
        if (!picked) continue;
        auto existing = std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.first == *bundle.identifier; });
        if (existing != table.end()) {
            existing->second = std::move(*picked);
        } else {
            table.emplace_back(*bundle.identifier, std::move(*picked));
        }
    }
    std::vector<clientapi::TechnologyIp> candidates;
    for (const auto& entry : table) candidates.push_back(entry.second);
    candidates = nearestCandidates(std::move(candidates), location);
    if (candidates.empty()) return std::nullopt;
    const auto& chosen = candidates[static_cast<size_t>(random_->uniformBelow(candidates.size()))];

    auto entry = std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.second == chosen; });
    if (entry == table.end()) return std::nullopt;
    auto bundle = std::find_if(bundles.begin(), bundles.end(),
                               [&](const clientapi::ServerBundle& b) { return b.identifier == entry->first; });
    if (bundle == bundles.end()) return std::nullopt;
    return *bundle;
}

} // namespace velmora
