#pragma once

#include "ClientAPISDK/ServerBundle.h"
#include "ClientAPISDK/ServerProtocol.h"
#include "ClientAPISDK/TechnologyIp.h"
#include "VPN/RandomSource.h"
#include "Models/UserLocation.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

// Chooses a gateway for auto-connect by its IKEv2 addresses: nearest 100-km bucket
// first, at random inside it.
class ServerPicker {
public:
    // The addresses of one bucket.
    struct ServersGroup {
        std::vector<clientapi::TechnologyIp> servers;
        std::optional<int64_t> distance;
    };

    explicit ServerPicker(std::shared_ptr<RandomSource> random = RandomSource::system());

    // One of the gateway's IKEv2 addresses: from the nearest bucket when the location
    // places any of them, else from all. None without IKEv2 addresses.
    std::optional<clientapi::TechnologyIp> pickServer(const clientapi::ServerBundle& bundle,
                                                      const std::optional<UserLocation>& location) const;
    // One gateway: a single one as it is; of several, the gateway of an address chosen as
    // pickServer chooses among the gateways' own picks (gateways are told apart by
    // identifier; a later one with the same identifier replaces the earlier).
    std::optional<clientapi::ServerBundle> pickBundle(const std::vector<clientapi::ServerBundle>& bundles,
                                                      const std::optional<UserLocation>& location) const;

private:
    // The candidates of the nearest bucket, or all of them when none has a distance.
    std::vector<clientapi::TechnologyIp> nearestCandidates(std::vector<clientapi::TechnologyIp> candidates,
                                                           const std::optional<UserLocation>& location) const;

    std::shared_ptr<RandomSource> random_;
};

} // namespace velmora
