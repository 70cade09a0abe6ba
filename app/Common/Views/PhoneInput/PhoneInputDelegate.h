#pragma once

namespace velmora {

class PhoneInput;

// What a phone input reports to its screen.
class PhoneInputDelegate {
public:
    virtual ~PhoneInputDelegate() = default;
    virtual void phoneInputDidBeginEditing(PhoneInput& input) = 0;
    // The text changed and has been cleaned.
    virtual void phoneInputDidChange(PhoneInput& input) = 0;
    virtual void phoneInputDidEndEditing(PhoneInput& input) = 0;
    virtual void phoneInputDidPressReturn(PhoneInput& input) = 0;
};

} // namespace velmora
