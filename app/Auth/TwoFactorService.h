#pragma once

#include "Auth/UserAuthData.h"

#include "platform/Promise.h"

#include <optional>
#include <string>

namespace velmora {

// What sign-in needs of the two-factor flows: the sign-in second factor for a two-factor
// token, and the forced set-up of a method with a set-up token.
class TwoFactorService {
public:
    virtual ~TwoFactorService() = default;
    // Runs the sign-in second factor; the tokens after verification, or none.
    virtual platform::Promise<std::optional<UserAuthData>> authWith(const std::string& token) = 0;
    // The set-up flow's token for its "X-2Fa-Setup-Token" requests (replaces any earlier one).
    virtual void setSetupToken(const std::string& setupToken) = 0;
    // Shows the method choice the member must complete; settles when the set-up ends.
    virtual platform::Promise<void> beginForcedSetup() = 0;
};

// Analytics events of sign-in and logout.
class AnalyticsTracker {
public:
    virtual ~AnalyticsTracker() = default;
    virtual void track(const std::string& category, const std::string& action, const std::string& label) = 0;
};

} // namespace velmora
