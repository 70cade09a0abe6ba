#pragma once

#include "ClientAPISDK/JSONObject.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace clientapi {

// A service as such, such as the one with the identifier "vpn".
class Service {
public:
    std::optional<std::int64_t> id;            // "id"
    std::optional<std::int64_t> parentId;      // "parent_id": the id of the parent service
    std::optional<std::string> name;           // "name": display name
    std::optional<std::string> identifier;     // "identifier": the kind of service

    Service(std::optional<std::int64_t> id = std::nullopt, std::optional<std::int64_t> parentId = std::nullopt,
            std::optional<std::string> name = std::nullopt, std::optional<std::string> identifier = std::nullopt);
    // Absent and null members leave a field absent; a wrong type throws DecodingError.
    template <JSONValue J>
    explicit Service(const J& object) : Service(DecodeTag{}, object) {}

    bool operator==(const Service&) const = default;

private:
    Service(DecodeTag, const nlohmann::json& object);
};

} // namespace clientapi
