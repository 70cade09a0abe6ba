#pragma once

#include "Auth/AppDataLoader.h"
#include "VPN/FerrowaveKeysManagerProtocol.h"

#include "platform/concurrency/Promise.h"

namespace velmora {

// The smallest views of neighbours the session needs that live elsewhere in the
// application.

// The local passcode that guards connections ("biometrics_fallback_passcode" of the
// passcode keychain service).
class PasscodeStorage {
public:
    virtual ~PasscodeStorage() = default;
    virtual bool hasPasscode() = 0;
    // Throws when the item cannot be removed.
    virtual void removePasscode() = 0;
};

} // namespace velmora
