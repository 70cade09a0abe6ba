#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace velmora {

// The token that lets a member without a usable method set one up again.
class TwoFactorSetupToken {
public:
    explicit TwoFactorSetupToken(std::string token) : token(std::move(token)) {}
    // Requires the text "2fa_setup_token".
    explicit TwoFactorSetupToken(const nlohmann::json& object);

    std::string token;

    friend bool operator==(const TwoFactorSetupToken&, const TwoFactorSetupToken&) = default;
};

} // namespace velmora
