#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace velmora {

// The secret an authenticator app is set up with; never logged.
class TwoFactorActivationKey {
public:
    explicit TwoFactorActivationKey(std::string token) : token(std::move(token)) {}
    // Requires the text "token".
    explicit TwoFactorActivationKey(const nlohmann::json& object);

    std::string token;

    friend bool operator==(const TwoFactorActivationKey&, const TwoFactorActivationKey&) = default;
};

} // namespace velmora
