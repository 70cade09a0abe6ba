#pragma once

#include <string>

namespace velmora {

// Accepts or refuses a new local passcode.
class PasscodeValidator {
public:
    virtual ~PasscodeValidator() = default;
    // Throws LocalAuthenticatorError invalidPasscode when the passcode is refused.
    virtual void validate(const std::string& passcode) const = 0;
};

} // namespace velmora
