#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace velmora {

// One recovery code; it replaces a code once at sign-in.
class TwoFactorRecoveryCode {
public:
    explicit TwoFactorRecoveryCode(std::string code) : code(std::move(code)) {}
    // Requires the text "code".
    explicit TwoFactorRecoveryCode(const nlohmann::json& object);

    std::string code;

    friend bool operator==(const TwoFactorRecoveryCode&, const TwoFactorRecoveryCode&) = default;
};

} // namespace velmora
