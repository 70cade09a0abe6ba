#pragma once

#include <optional>
#include <string>

namespace velmora {

// What a two-factor method needs besides being on: the SMS phone number.
class TwoFactorAuthMethodConfig {
public:
    TwoFactorAuthMethodConfig() = default;
    explicit TwoFactorAuthMethodConfig(std::optional<std::string> phoneNumber) : phoneNumber(std::move(phoneNumber)) {}

    std::optional<std::string> phoneNumber;

    friend bool operator==(const TwoFactorAuthMethodConfig&, const TwoFactorAuthMethodConfig&) = default;
};

} // namespace velmora
