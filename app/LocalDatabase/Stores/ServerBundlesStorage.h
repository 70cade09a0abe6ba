#pragma once

#include "ClientAPISDK/ServerBundle.h"
#include "LocalDatabase/DatabaseConnection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class ServerBundlesStorage {
public:
    // What the gateway lists are made from: serverBundles("private", "filtration") and
    // sharedCountryBundles(), as those calls give them.
    struct GatewayTrees {
        std::vector<clientapi::ServerBundle> organization;
        std::vector<clientapi::ServerBundle> sharedCountries;
    };

    virtual ~ServerBundlesStorage() = default;
    // The stored bundles (at any depth) with this identifier and type; either may be left out.
    virtual std::vector<clientapi::ServerBundle> serverBundles(const std::optional<std::string>& identifier,
                                                               const std::optional<std::string>& type) = 0;
    // The shared gateways, one bundle per country.
    virtual std::vector<clientapi::ServerBundle> sharedCountryBundles() = 0;
    virtual std::optional<clientapi::ServerBundle> serverBundle(int64_t id) = 0;
    // Both of the above together; a storage that can read them in one pass does.
    virtual GatewayTrees gatewayTrees() {
        return {serverBundles(std::string("private"), std::string("filtration")), sharedCountryBundles()};
    }
    // Write step: the stored catalogue becomes exactly these bundles.
    virtual void replaceServerBundles(DatabaseConnection* connection,
                                      const std::optional<std::vector<clientapi::ServerBundle>>& bundles) = 0;
};

} // namespace velmora
