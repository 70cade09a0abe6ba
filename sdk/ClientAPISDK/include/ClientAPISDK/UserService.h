#pragma once

#include "ClientAPISDK/Service.h"

#include "platform/concurrency/Clock.h"

#include "ClientAPISDK/JSONObject.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace clientapi {

// A service granted to the member, with its expiry.
class UserService {
public:
    using ServiceType = Service;

    std::optional<std::int64_t> id;                    // "id"
    std::optional<platform::WallTime> expiresAt;       // "expires_at", in the response date format
    std::optional<bool> ignoreExpiresAt;               // "ignore_expires_at"
    std::optional<Service> service;                    // "service"

    UserService(std::optional<std::int64_t> id = std::nullopt,
                std::optional<platform::WallTime> expiresAt = std::nullopt,
                std::optional<bool> ignoreExpiresAt = std::nullopt, std::optional<Service> service = std::nullopt);
    // Absent and null members leave a field absent; a wrong type throws DecodingError.
    template <JSONValue J>
    explicit UserService(const J& object) : UserService(DecodeTag{}, object) {}

    bool operator==(const UserService&) const = default;

private:
    UserService(DecodeTag, const nlohmann::json& object);
};

} // namespace clientapi
