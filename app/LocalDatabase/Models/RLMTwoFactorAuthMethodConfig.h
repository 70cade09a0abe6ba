#pragma once

#include "LocalDatabase/DatabaseConnection.h"
#include "Models/TwoFactorAuthMethodConfig.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

class RLMTwoFactorAuthMethodConfig {
public:
    static constexpr const char* className = "RLMTwoFactorAuthMethodConfig";

    RLMTwoFactorAuthMethodConfig() = default;
    explicit RLMTwoFactorAuthMethodConfig(std::optional<std::string> phoneNumber) : phoneNumber(std::move(phoneNumber)) {}

    std::optional<std::string> phoneNumber;

    TwoFactorAuthMethodConfig toModel() const { return TwoFactorAuthMethodConfig(phoneNumber); }

    int64_t add(DatabaseConnection& connection) const;
    static std::optional<RLMTwoFactorAuthMethodConfig> find(DatabaseConnection& connection, int64_t rowid);
};

} // namespace velmora
