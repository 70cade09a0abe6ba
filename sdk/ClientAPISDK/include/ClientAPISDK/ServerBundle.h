#pragma once

#include "ClientAPISDK/Technology.h"

#include "ClientAPISDK/JSONObject.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace clientapi {

// A gateway or a group of gateways; bundles nest to any depth.
class ServerBundle {
public:
    using TechnologyType = Technology;

    std::optional<std::int64_t> id;                            // "id"
    std::optional<std::string> identifier;                     // "identifier"
    std::optional<std::string> name;                           // "name"
    std::optional<std::string> type;                           // "type"
    std::optional<bool> smartAccessEnabled;                    // "smart_access_enabled"
    std::optional<std::vector<Technology>> technologies;       // "technologies"
    std::optional<std::vector<ServerBundle>> bundles;          // "bundles": the child bundles

    ServerBundle(std::optional<std::int64_t> id = std::nullopt, std::optional<std::string> identifier = std::nullopt,
                 std::optional<std::string> name = std::nullopt, std::optional<std::string> type = std::nullopt,
                 std::optional<bool> smartAccessEnabled = std::nullopt,
                 std::optional<std::vector<Technology>> technologies = std::nullopt,
                 std::optional<std::vector<ServerBundle>> bundles = std::nullopt);
    // Absent and null members leave a field absent; a wrong type throws DecodingError.
    template <JSONValue J>
    explicit ServerBundle(const J& object) : ServerBundle(DecodeTag{}, object) {}

    // True when an IP entry of one of this bundle's own technologies has tunnel CIDRs;
    // child bundles are not looked at.
    bool hasTunnelCidrs() const;

    // Child bundles compare recursively; an absent list differs from an empty one.
    bool operator==(const ServerBundle& other) const;

private:
    ServerBundle(DecodeTag, const nlohmann::json& object);
};

} // namespace clientapi
