#pragma once

#include "Models/B2BUser.h"
#include "Models/UserAuthData.h"

#include "platform/concurrency/Promise.h"

namespace velmora {

// Starts the member's session from the tokens of a sign-in.
class UserAuthorizationProtocol {
public:
    virtual ~UserAuthorizationProtocol() = default;
    virtual platform::Promise<B2BUser> startSession(const UserAuthData& authData) = 0;
};

} // namespace velmora
