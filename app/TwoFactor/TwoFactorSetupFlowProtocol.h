#pragma once

#include "Core/AnalyticsTracker.h"
#include "Models/TwoFactorAuthMethod.h"
#include "Models/TwoFactorSetupToken.h"

#include "platform/concurrency/Promise.h"

#include <memory>
#include <optional>
#include <string>

namespace velmora {

// Setting a method up and removing one, as sign-in, the preferences and the facade start it.
class TwoFactorSetupFlowProtocol {
public:
    virtual ~TwoFactorSetupFlowProtocol() = default;
    // Sent as "X-2Fa-Setup-Token" on the set-up requests while present.
    virtual const std::optional<std::string>& setupToken() const = 0;
    virtual void setSetupToken(std::optional<std::string> token) = 0;
    // The flow's analytics tracker; callers send their own events through it first.
    virtual std::shared_ptr<AnalyticsTracker> tallyra() const = 0;
    virtual void beginSetup(platform::Seal<void> seal, bool forced) = 0;
    virtual void beginSMSSetup(platform::Seal<void> seal) = 0;
    virtual void beginTOTPSetup(platform::Seal<void> seal) = 0;
    virtual void disableMethod(platform::Seal<std::optional<TwoFactorSetupToken>> seal, TwoFactorAuthMethod method) = 0;
};

} // namespace velmora
