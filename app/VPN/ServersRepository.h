#pragma once

#include "LocalDatabase/Stores/ServerBundlesStorage.h"
#include "LocalDatabase/Stores/UserSettingsRepository.h"
#include "LocalDatabase/Stores/UsersStorage.h"
#include "VPN/BundlesStorageProtocol.h"

#include <memory>
#include <vector>

namespace velmora {

// The one view of the stored gateways that the whole application shares: the
// organization's own gateways and the service's shared ones, with IKEv2 removed from
// gateways that route address ranges and without gateways that offer no usable tunnel
// technology. Every read goes to the database, so a refreshed catalogue shows at once.
class ServersRepository : public BundlesStorageProtocol {
public:
    ServersRepository(std::shared_ptr<ServerBundlesStorage> storage, std::shared_ptr<UsersStorageProtocol> usersStorage,
                      std::shared_ptr<UserSettingsRepository> userSettingsRepository);

    // The shared gateways: nearest first when the signed-in member has a location (exact
    // distance to the nearest address; gateways without coordinates last), otherwise by
    // name (unnamed first, then by code point after canonical composition, case-sensitive).
    // Both orders are stable.
    virtual std::vector<clientapi::ServerBundle> serverBundles() const;
    // The organization's own gateways in stored order.
    virtual std::vector<clientapi::ServerBundle> organizationBundles() const;
    // Both lists from one read of the catalogue, for callers that do not show them: the
    // organization's as organizationBundles() gives them, the shared ones as
    // serverBundles() gives them but in stored order.
    struct UnorderedGateways {
        std::vector<clientapi::ServerBundle> organization;
        std::vector<clientapi::ServerBundle> shared;
    };
    virtual UnorderedGateways unorderedGateways() const;
    // Whether any of those gateways has smart access switched on.
    virtual bool hasSmartAccessBundles() const;
    // The stored gateway with this id, IKEv2 removed where it routes address ranges; it
    // is handed out even when it offers nothing usable.
    std::optional<clientapi::ServerBundle> serverBundle(int64_t id) override;

    const std::shared_ptr<ServerBundlesStorage> storage;
    const std::shared_ptr<UsersStorageProtocol> usersStorage;
    const std::shared_ptr<UserSettingsRepository> userSettingsRepository;

    // The filtering both lists share: IKEv2 removal, then only gateways with a usable technology.
    static std::vector<clientapi::ServerBundle> filtered(std::vector<clientapi::ServerBundle> bundles);
    // The distance in metres from the coordinates to the gateway's nearest address with
    // valid coordinates; the largest double when there is none.
    static double bundleDistance(const clientapi::ServerBundle& bundle, const clientapi::Location& from);
};

} // namespace velmora
