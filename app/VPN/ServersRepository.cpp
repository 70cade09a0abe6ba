#include "VPN/ServersRepository.h"

#include "LocalDatabase/Stores/ServerBundleLists.h"
#include "Models/ServerBundleQueries.h"

#include "platform/base/GeoDistance.h"
#include "platform/text/TextHelpers.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace velmora {

namespace {

constexpr const char* kPrivateIdentifier = "private";
constexpr const char* kFiltrationType = "filtration";

// Applies a permutation of indices: the i-th result is bundles[order[i]].
std::vector<clientapi::ServerBundle> reordered(std::vector<clientapi::ServerBundle>& bundles,
                                               const std::vector<size_t>& order) {
    std::vector<clientapi::ServerBundle> result;
    result.reserve(bundles.size());
    for (size_t index : order) result.push_back(std::move(bundles[index]));
    return result;
}

} // namespace

ServersRepository::ServersRepository(std::shared_ptr<ServerBundlesStorage> storage,
                                     std::shared_ptr<UsersStorageProtocol> usersStorage,
                                     std::shared_ptr<UserSettingsRepository> userSettingsRepository)
    : storage(std::move(storage)),
      usersStorage(std::move(usersStorage)),
      userSettingsRepository(std::move(userSettingsRepository)) {}

std::vector<clientapi::ServerBundle> ServersRepository::filtered(std::vector<clientapi::ServerBundle> bundles) {
    serverbundlelists::filterBundleTechnologies(bundles);
    return serverbundlelists::bundlesOfferingVPNTechnologies(std::move(bundles));
}

double ServersRepository::bundleDistance(const clientapi::ServerBundle& bundle, const clientapi::Location& from) {
    double nearest = std::numeric_limits<double>::max();
    if (!from.latitude || !from.longitude || !bundle.technologies) return nearest;
    for (const auto& technology : *bundle.technologies) {
        if (!technology.ips) continue;
        for (const auto& ip : *technology.ips) {
            if (!ip.location || !ip.location->latitude || !ip.location->longitude) continue;
            auto distance = platform::GeoDistance::metres(*from.latitude, *from.longitude, *ip.location->latitude,
                                                          *ip.location->longitude);
            if (distance && *distance < nearest) nearest = *distance;
        }
    }
    return nearest;
}

std::vector<clientapi::ServerBundle> ServersRepository::serverBundles() const {
    auto bundles = filtered(storage->sharedCountryBundles());
    std::vector<size_t> order(bundles.size());
    std::iota(order.begin(), order.end(), size_t{0});

    std::optional<UserLocation> location;
    if (usersStorage) {
        if (auto user = usersStorage->currentUser()) location = user->location;
    }
    if (location) {
        std::vector<double> distances;
        distances.reserve(bundles.size());
        for (const auto& bundle : bundles) distances.push_back(bundleDistance(bundle, *location));
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return distances[a] < distances[b]; });
    } else {
        // Keys computed once: composition per comparison would dominate a large catalogue.
        std::vector<std::optional<std::string>> names;
        names.reserve(bundles.size());
        for (const auto& bundle : bundles) {
            names.push_back(bundle.name ? std::optional(platform::TextHelpers::canonicallyComposed(*bundle.name))
                                        : std::nullopt);
        }
        // UTF-8 byte order is code point order; an absent name sorts before every name.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });
    }
    return reordered(bundles, order);
}

std::vector<clientapi::ServerBundle> ServersRepository::organizationBundles() const {
    auto stored = storage->serverBundles(std::string(kPrivateIdentifier), std::string(kFiltrationType));
    return filtered(serverbundlelists::flattenNestedServerBundles(stored));
}

ServersRepository::UnorderedGateways ServersRepository::unorderedGateways() const {
    auto trees = storage->gatewayTrees();
    UnorderedGateways gateways;
    gateways.organization = filtered(serverbundlelists::flattenNestedServerBundles(trees.organization));
    gateways.shared = filtered(std::move(trees.sharedCountries));
    return gateways;
}

bool ServersRepository::hasSmartAccessBundles() const {
    auto smart = [](const clientapi::ServerBundle& bundle) { return bundle.smartAccessEnabled.value_or(false); };
    auto organization = organizationBundles();
    if (std::any_of(organization.begin(), organization.end(), smart)) return true;
    auto shared = serverBundles();
    return std::any_of(shared.begin(), shared.end(), smart);
}

std::optional<clientapi::ServerBundle> ServersRepository::serverBundle(int64_t id) {
    auto bundle = storage->serverBundle(id);
    if (bundle) removeIKEv2Technologies(*bundle);
    return bundle;
}

} // namespace velmora
