#pragma once

#include "ClientAPISDK/ServerBundle.h"
#include "LocalDatabase/DatabaseConnection.h"
#include "LocalDatabase/Models/RLMTechnology.h"
#include "LocalDatabase/Predicate.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// A stored gateway or group of gateways with its whole tree. Nested bundles are rows of
// the same table, so a read by predicate finds bundles at every depth.
class RLMServerBundle {
public:
    static constexpr const char* className = "RLMServerBundle";

    RLMServerBundle() = default;

    int64_t id = 0;
    std::optional<std::string> identifier;
    std::optional<std::string> name;
    std::optional<std::string> type;
    std::optional<bool> smartAccessEnabled;
    std::vector<RLMTechnology> technologies;
    std::vector<RLMServerBundle> bundles;

    // Empty technology and bundle lists come back absent.
    clientapi::ServerBundle toModel() const&;
    // Moves the stored texts into the model.
    clientapi::ServerBundle toModel() &&;

    // The stored bundles (at any depth) that match, in stored order, each with its tree.
    // Properties: id, identifier, name, type, smartAccessEnabled.
    static std::vector<RLMServerBundle> objects(DatabaseConnection& connection, const Predicate& predicate = {});
    // The top-level bundles in stored order, each with its tree: the whole catalogue in one
    // read, every row built once.
    static std::vector<RLMServerBundle> topLevel(DatabaseConnection& connection);
    // Stores the service's bundles with their trees as top-level bundles, in order. An
    // absent id (of a bundle or a server) or version is stored as 0, an absent address as
    // "", absent lists as empty ones.
    static void add(DatabaseConnection& connection, const std::vector<clientapi::ServerBundle>& bundles);
    // Deletes every bundle and every row of their trees.
    static void deleteAll(DatabaseConnection& connection);
};

} // namespace velmora
