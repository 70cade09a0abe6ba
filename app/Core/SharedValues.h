#pragma once

#include "Auth/AuthMethod.h"

#include <string>
#include <utility>
#include <vector>

namespace velmora {

// Closed ranges of seconds between the retries of the public-IP lookup, one per retry.
const std::vector<std::pair<double, double>>& ipManagerRetryIntervals();
// The sign-in methods this client offers, in the order the welcome screen matches them.
const std::vector<AuthMethod>& supportedAuthMethods();
// The push event types the client subscribes to.
const std::vector<std::string>& pushEventTypes();

} // namespace velmora
