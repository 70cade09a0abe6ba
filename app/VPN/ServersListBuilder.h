#pragma once

#include "ClientAPISDK/ServerBundle.h"
#include "VPN/RandomSource.h"
#include "Models/ServerLists.h"
#include "VPN/ServersGroup.h"
#include "Models/UserLocation.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {

// Turns a gateway into one server list per tunnel technology: nearest 100-km bucket
// first, random order inside a bucket so that users near each other spread over the
// gateway's servers; without a user location each list is shuffled whole.
class ServersListBuilder {
public:
    using GatewayLists = std::pair<std::optional<int64_t>, std::optional<ServerLists>>;

    explicit ServersListBuilder(std::shared_ptr<RandomSource> random = RandomSource::system());

    // None when the gateway has no servers. With a location, servers without usable
    // coordinates are left out (a location without coordinates leaves every list empty).
    std::optional<ServerLists> buildServerLists(const clientapi::ServerBundle& bundle,
                                                const std::optional<UserLocation>& location) const;

    // For a request naming several gateways: with a location the gateway whose nearest
    // first server is closest (ties to the earlier gateway of the input; gateways without
    // an id take no part); without one a gateway chosen at random. One gateway is
    // returned as it is; none for an empty list.
    // (Named apart from the one-gateway form: a braced list of one gateway would pick that.)
    std::optional<GatewayLists> buildServerListsForAnyOf(const std::vector<clientapi::ServerBundle>& bundles,
                                                         const std::optional<UserLocation>& location) const;

    // The servers with a distance, by bucket, nearest bucket first.
    std::vector<ServersGroup> groupsByDistance(const std::vector<Server>& servers, const UserLocation& location) const;
    // The groups' servers in group order, each group shuffled.
    std::vector<Server> orderedServers(const std::vector<ServersGroup>& groups) const;

private:
    std::shared_ptr<RandomSource> random_;
};

} // namespace velmora
