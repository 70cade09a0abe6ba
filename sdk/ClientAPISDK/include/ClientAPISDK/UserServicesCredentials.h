#pragma once

#include "ClientAPISDK/JSONObject.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace clientapi {

// The member's service user name and password for VPN connections.
class UserServicesCredentials {
public:
    std::optional<std::int64_t> id;          // "id"
    std::optional<std::string> username;     // "username"
    std::optional<std::string> password;     // "password"

    UserServicesCredentials(std::optional<std::int64_t> id = std::nullopt,
                            std::optional<std::string> username = std::nullopt,
                            std::optional<std::string> password = std::nullopt);
    // Absent and null members leave a field absent; a wrong type throws DecodingError.
    template <JSONValue J>
    explicit UserServicesCredentials(const J& object) : UserServicesCredentials(DecodeTag{}, object) {}

    bool operator==(const UserServicesCredentials&) const = default;

private:
    UserServicesCredentials(DecodeTag, const nlohmann::json& object);
};

} // namespace clientapi
