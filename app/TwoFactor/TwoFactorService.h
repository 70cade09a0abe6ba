#pragma once

#include "API/API.h"
#include "Models/UserAuthData.h"
#include "TwoFactor/TwoFactorAuthFlowProtocol.h"
#include "TwoFactor/TwoFactorSetupFlowProtocol.h"

#include "platform/concurrency/Promise.h"

#include <memory>
#include <optional>
#include <string>

namespace velmora {

// How sign-in, the preferences and the app coordinator start the two-factor flows: the
// sign-in second factor for a two-factor token, and the set-up of one method. The whole
// set-up and the removal are started on `setupFlow` itself.
class TwoFactorService : public std::enable_shared_from_this<TwoFactorService> {
public:
    TwoFactorService(std::shared_ptr<API> api, std::shared_ptr<TwoFactorAuthFlowProtocol> authFlow,
                     std::shared_ptr<TwoFactorSetupFlowProtocol> setupFlow, std::shared_ptr<AnalyticsTracker> authTracker);

    // Fetches the attempt's methods, keeps the enabled ones and runs the sign-in flow with
    // them; the session's tokens once the member passed the second factor.
    platform::Promise<std::optional<UserAuthData>> authWith(const std::string& token);
    // Sets up one method that is not on yet (authenticator app or SMS).
    platform::Promise<void> setupMethod(const TwoFactorAuthMethod& method);

    const std::shared_ptr<API> api;
    const std::shared_ptr<TwoFactorAuthFlowProtocol> authFlow;
    const std::shared_ptr<TwoFactorSetupFlowProtocol> setupFlow;

private:
    // The sign-in flow's tracker, for the event that opens the second factor.
    const std::shared_ptr<AnalyticsTracker> authTracker_;
};

} // namespace velmora
