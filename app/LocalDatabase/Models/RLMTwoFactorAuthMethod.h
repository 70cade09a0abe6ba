#pragma once

#include "LocalDatabase/DatabaseConnection.h"
#include "LocalDatabase/Models/RLMTwoFactorAuthMethodConfig.h"
#include "Models/TwoFactorAuthMethod.h"

#include <optional>
#include <string>
#include <vector>

namespace velmora {

class RLMTwoFactorAuthMethod {
public:
    static constexpr const char* className = "RLMTwoFactorAuthMethod";

    RLMTwoFactorAuthMethod() = default;
    // Always stores a configuration row, with the phone number when the method has one.
    explicit RLMTwoFactorAuthMethod(const TwoFactorAuthMethod& method);

    std::string method;  // "totp", "sms", "recovery" or "unknown"
    bool enabled = false;
    std::optional<RLMTwoFactorAuthMethodConfig> config;

    // Always gives a configuration; an unknown method text reads as unknown.
    TwoFactorAuthMethod toModel() const;

    static std::vector<RLMTwoFactorAuthMethod> all(DatabaseConnection& connection);
    void add(DatabaseConnection& connection) const;
    // Deletes every method with its configuration row.
    static void deleteAll(DatabaseConnection& connection);
};

} // namespace velmora
