#pragma once

#include "LocalDatabase/Database.h"
#include "LocalDatabase/Stores/ServerBundlesStorage.h"

#include <memory>

namespace velmora {

class LocalServerBundlesStorage : public ServerBundlesStorage {
public:
    explicit LocalServerBundlesStorage(std::shared_ptr<Database> database) : database(std::move(database)) {}

    std::vector<clientapi::ServerBundle> serverBundles(const std::optional<std::string>& identifier,
                                                       const std::optional<std::string>& type) override;
    std::vector<clientapi::ServerBundle> sharedCountryBundles() override;
    std::optional<clientapi::ServerBundle> serverBundle(int64_t id) override;
    // One read of the whole catalogue instead of one per list.
    GatewayTrees gatewayTrees() override;
    void replaceServerBundles(DatabaseConnection* connection,
                              const std::optional<std::vector<clientapi::ServerBundle>>& bundles) override;

    const std::shared_ptr<Database> database;
};

} // namespace velmora
