#include "LocalDatabase/Stores/LocalServerBundlesStorage.h"

#include "LocalDatabase/Models/RLMServerBundle.h"

namespace velmora {

namespace {

std::vector<clientapi::ServerBundle> modelsOf(std::vector<RLMServerBundle>&& stored) {
    std::vector<clientapi::ServerBundle> bundles;
    bundles.reserve(stored.size());
    for (auto& bundle : stored) bundles.push_back(std::move(bundle).toModel());
    return bundles;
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
    auto shared = serverBundles(std::string("shared"), std::string("filtration"));
    if (shared.empty() || !shared.front().bundles) return {};
    for (const auto& child : *shared.front().bundles) {
        if (child.identifier == "countries" && child.type == "filtration") {
            return child.bundles.value_or(std::vector<clientapi::ServerBundle>());
        }
    }
    return {};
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
    if (!bundles) return;
    std::vector<RLMServerBundle> rows;
    rows.reserve(bundles->size());
    for (const auto& bundle : *bundles) rows.emplace_back(bundle);
    RLMServerBundle::add(*connection, rows);
}

} // namespace velmora
