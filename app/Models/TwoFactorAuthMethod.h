#pragma once

#include "Models/TwoFactorAuthMethodConfig.h"

#include <optional>
#include <string>

namespace velmora {

// One second factor of the member (authenticator app, SMS or recovery codes) and its state.
class TwoFactorAuthMethod {
public:
    enum class Method { totp, sms, recovery, unknown };

    TwoFactorAuthMethod() = default;
    TwoFactorAuthMethod(Method method, bool enabled, std::optional<TwoFactorAuthMethodConfig> config)
        : method(method), enabled(enabled), config(std::move(config)) {}

    // The word the requests and analytics labels carry: "totp", "sms", "recovery", "unknown".
    static std::string rawValue(Method method);
    // Exact, case-sensitive; every other word is `unknown`.
    static Method methodFromRawValue(const std::string& word);
    std::string rawValue() const { return rawValue(method); }

    Method method = Method::unknown;
    bool enabled = false;
    std::optional<TwoFactorAuthMethodConfig> config;

    friend bool operator==(const TwoFactorAuthMethod&, const TwoFactorAuthMethod&) = default;
};

} // namespace velmora
