#include "LocalDatabase/Stores/LocalServerBundlesStorage.h"

#include "LocalDatabase/Models/RLMServerBundle.h"

namespace velmora {

namespace {

constexpr const char* kOrganizationIdentifier = "private";
constexpr const char* kSharedIdentifier = "shared";
constexpr const char* kCountriesIdentifier = "countries";
constexpr const char* kFiltrationType = "filtration";

std::vector<clientapi::ServerBundle> modelsOf(std::vector<RLMServerBundle>&& stored) {
    std::vector<clientapi::ServerBundle> bundles;
    bundles.reserve(stored.size());
    for (auto& bundle : stored) bundles.push_back(std::move(bundle).toModel());
    return bundles;
}

bool isBundle(const clientapi::ServerBundle& bundle, const char* identifier) {
    return bundle.identifier == identifier && bundle.type == kFiltrationType;
}

// The shared bundle's country list, moved out of it.
std::vector<clientapi::ServerBundle> takeCountries(clientapi::ServerBundle& shared) {
    if (!shared.bundles) return {};
    for (auto& child : *shared.bundles) {
        if (isBundle(child, kCountriesIdentifier)) return std::move(child.bundles).value_or(std::vector<clientapi::ServerBundle>());
    }
    return {};
}

// Every bundle of the trees (at any depth) that is the organization's, copied, and the
// first shared one, in the order a read by predicate gives them: the catalogue is written
// depth first, so stored order is the trees' pre-order.
void collect(std::vector<clientapi::ServerBundle>& trees, std::vector<clientapi::ServerBundle>& organization,
             clientapi::ServerBundle*& shared) {
    for (auto& bundle : trees) {
        if (isBundle(bundle, kOrganizationIdentifier)) organization.push_back(bundle);
        if (!shared && isBundle(bundle, kSharedIdentifier)) shared = &bundle;
        if (bundle.bundles) collect(*bundle.bundles, organization, shared);
    }
}

} // namespace

std::vector<clientapi::ServerBundle> LocalServerBundlesStorage::serverBundles(const std::optional<std::string>& identifier,
                                                                              const std::optional<std::string>& type) {
    Predicate predicate;
    if (identifier) predicate = predicate && Predicate::equal("identifier", *identifier);
    if (type) predicate = predicate && Predicate::equal("type", *type);
    return modelsOf(database->objects<RLMServerBundle>(predicate));
}

std::vector<clientapi::ServerBundle> LocalServerBundlesStorage::sharedCountryBundles() {
    auto shared = serverBundles(std::string(kSharedIdentifier), std::string(kFiltrationType));
    if (shared.empty()) return {};
    return takeCountries(shared.front());
}

ServerBundlesStorage::GatewayTrees LocalServerBundlesStorage::gatewayTrees() {
    std::vector<clientapi::ServerBundle> trees;
    {
        auto connection = database->connection();
        trees = modelsOf(RLMServerBundle::topLevel(*connection));
    }
    GatewayTrees result;
    clientapi::ServerBundle* shared = nullptr;
    collect(trees, result.organization, shared);
    if (shared) result.sharedCountries = takeCountries(*shared);
    return result;
}

std::optional<clientapi::ServerBundle> LocalServerBundlesStorage::serverBundle(int64_t id) {
    auto matches = database->objects<RLMServerBundle>(Predicate::equal("id", id));
    if (matches.empty()) return std::nullopt;
    return std::move(matches.front()).toModel();
}

void LocalServerBundlesStorage::replaceServerBundles(DatabaseConnection* connection,
                                                     const std::optional<std::vector<clientapi::ServerBundle>>& bundles) {
    if (!connection) return;
    RLMServerBundle::deleteAll(*connection);
    if (bundles) RLMServerBundle::add(*connection, *bundles);
}

} // namespace velmora
