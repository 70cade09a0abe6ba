#pragma once

#include "platform/base/CodedError.h"

namespace platform {

// Why the VPN configuration layer refused or failed an operation (codes as the
// system's VPN error domain numbers them).
enum class NEVPNError : long {
    configurationInvalid = 1,
    configurationDisabled = 2,
    connectionFailed = 3,
    configurationStale = 4,
    configurationReadWriteFailed = 5,
    configurationUnknown = 6,
};

inline constexpr const char* NEVPNErrorDomain = "NEVPNErrorDomain";

class NEVPNException : public CodedError {
public:
    NEVPNException(NEVPNError error, const std::string& message)
        : CodedError(NEVPNErrorDomain, static_cast<long>(error), message), error_(error) {}
    NEVPNError error() const { return error_; }

private:
    NEVPNError error_;
};

} // namespace platform
