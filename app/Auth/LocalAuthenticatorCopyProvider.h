#pragma once

#include <string>

namespace velmora {

// The texts of the system's authentication sheet.
class LocalAuthenticatorCopyProvider {
public:
    virtual ~LocalAuthenticatorCopyProvider() = default;
    virtual std::string cancelTitle() const = 0;
    virtual std::string enableReason() const = 0;
    virtual std::string disableReason() const = 0;
    virtual std::string connectReason(const std::string& gateway) const = 0;
};

} // namespace velmora
