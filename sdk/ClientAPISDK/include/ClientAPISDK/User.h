#pragma once

#include "ClientAPISDK/JSONObject.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace clientapi {

// The SDK's current-user record.
class User {
public:
    std::optional<std::int64_t> id;        // "id"
    std::optional<std::string> username;   // "username"

    User(std::optional<std::int64_t> id = std::nullopt, std::optional<std::string> username = std::nullopt);
    // Absent and null members leave a field absent; a wrong type throws DecodingError.
    template <JSONValue J>
    explicit User(const J& object) : User(DecodeTag{}, object) {}

    bool operator==(const User&) const = default;

private:
    User(DecodeTag, const nlohmann::json& object);
};

} // namespace clientapi
