#pragma once

#include "Models/TwoFactorAuthMethod.h"

#include <string>

namespace velmora {

// A usable method of one sign-in attempt, with the attempt's two-factor token.
struct TwoFactorAuthMethodData {
    TwoFactorAuthMethod method;
    std::string token;

    friend bool operator==(const TwoFactorAuthMethodData&, const TwoFactorAuthMethodData&) = default;
};

} // namespace velmora
