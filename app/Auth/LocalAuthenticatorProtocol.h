#pragma once

#include "Auth/SessionNeighbours.h"

#include <functional>
#include <string>

namespace velmora {

// Confirms a connection on this machine (biometrics, the local passcode as fallback);
// LocalAuthenticator is the application's one.
class LocalAuthenticatorProtocol {
public:
    virtual ~LocalAuthenticatorProtocol() = default;
    virtual PasscodeStorage& passcodeStorage() = 0;
    // Calls the completion once, on the main queue, with whether the confirmation failed.
    virtual void confirmConnection(const std::string& gatewayName, std::function<void(bool failed)> completion) = 0;
};

} // namespace velmora
