#pragma once

#include "Models/TwoFactorRecoveryCode.h"

#include <nlohmann/json_fwd.hpp>

#include <vector>

namespace velmora {

// The answer to activating a method: the recovery codes, in the service's order.
class TwoFactorRecoveryCodesList {
public:
    explicit TwoFactorRecoveryCodesList(std::vector<TwoFactorRecoveryCode> codes) : codes(std::move(codes)) {}
    // Requires the array "recovery_codes".
    explicit TwoFactorRecoveryCodesList(const nlohmann::json& object);

    std::vector<TwoFactorRecoveryCode> codes;

    friend bool operator==(const TwoFactorRecoveryCodesList&, const TwoFactorRecoveryCodesList&) = default;
};

} // namespace velmora
