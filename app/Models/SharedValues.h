#pragma once

#include "Models/AuthMethod.h"
#include "Models/TwoFactorAuthMethod.h"

#include <string>
#include <utility>
#include <vector>

namespace velmora {

// Closed ranges of seconds between the retries of the public-IP lookup, one per retry.
const std::vector<std::pair<double, double>>& ipManagerRetryIntervals();
// The sign-in methods this client offers, in the order the welcome screen matches them.
const std::vector<AuthMethod>& supportedAuthMethods();
// The methods offered before the service has sent the member's own: totp, then sms,
// both off and without configuration.
const std::vector<TwoFactorAuthMethod>& defaultTwoFactorAuthMethods();
// The push event types the client subscribes to.
const std::vector<std::string>& pushEventTypes();

} // namespace velmora
