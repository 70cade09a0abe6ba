#pragma once

#include "ClientAPISDK/JSONObject.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace clientapi {

// The access token and the renew token of a signed-in member. The token type of every
// manager, token storage and refresher; the only model that is also encoded.
class Tokens {
public:
    std::optional<std::int64_t> userId;        // "user_id"
    std::optional<std::string> token;          // "token": authorizes requests
    std::optional<std::string> refreshToken;   // "renew_token": sent with a token renewal

    Tokens(std::optional<std::int64_t> userId = std::nullopt, std::optional<std::string> token = std::nullopt,
           std::optional<std::string> refreshToken = std::nullopt);
    // Absent and null members leave a field absent; a wrong type throws DecodingError.
    template <JSONValue J>
    explicit Tokens(const J& object) : Tokens(DecodeTag{}, object) {}
    // The present fields under their keys; an absent field is left out, never null.
    nlohmann::json encode() const;

    bool operator==(const Tokens&) const = default;

private:
    Tokens(DecodeTag, const nlohmann::json& object);
};

} // namespace clientapi
