#pragma once

#include "Models/UserAuthData.h"
#include "TwoFactor/TwoFactorAuthMethodData.h"

#include "platform/concurrency/Promise.h"

#include <optional>
#include <vector>

namespace velmora {

// The sign-in second factor as the facade starts it.
class TwoFactorAuthFlowProtocol {
public:
    virtual ~TwoFactorAuthFlowProtocol() = default;
    // Keeps the resolver and settles it later with the session's tokens or the failure.
    virtual void start(platform::Seal<std::optional<UserAuthData>> seal, std::vector<TwoFactorAuthMethodData> methods) = 0;
};

} // namespace velmora
