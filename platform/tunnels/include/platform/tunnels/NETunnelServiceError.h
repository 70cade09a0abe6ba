#pragma once

#include "platform/base/CodedError.h"
#include "platform/base/ErrorObject.h"

#include <optional>

namespace platform {

// Why a VPN operation that needed the tunnel service failed on this side of its socket,
// before the service could say anything. The VPN configuration layer reports it in place
// of its own errors, so that a caller can tell "no tunnel service" (every profile and
// every gateway fail alike until it is back) from a failure of one profile or gateway.
enum class NETunnelServiceError : long {
    // Not running, not root's, or no answer within the client's wait.
    unreachable = 1,
};

inline constexpr const char* NETunnelServiceErrorDomain = "NETunnelServiceErrorDomain";

class NETunnelServiceException : public CodedError {
public:
    NETunnelServiceException(NETunnelServiceError error, const std::string& message)
        : CodedError(NETunnelServiceErrorDomain, static_cast<long>(error), message), error_(error) {}
    NETunnelServiceError error() const { return error_; }

private:
    NETunnelServiceError error_;
};

// True for the error of an operation that could not reach the tunnel service.
inline bool isTunnelServiceUnreachable(const std::optional<ErrorObject>& error) {
    return error && error->domain == NETunnelServiceErrorDomain &&
           error->code == static_cast<long>(NETunnelServiceError::unreachable);
}

} // namespace platform
