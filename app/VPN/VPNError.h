#pragma once

#include <exception>
#include <string>

namespace velmora {

// Why a connect request cannot begin or cannot go on. Two values are equal when they
// are the same case.
enum class VPNError {
    noNetwork,
    usedDoesNotExist,
    credentialsDoesNotExist,
    serviceIsNotAvailable,
    serviceIsExpired,
    noAvailableServers,
    invalidConfiguration,
    unauthorized,
    // The privileged helper a technology needs (OpenVPN's) could not be reached.
    helperIsNotAvailable,
    // The tunnel service (the root daemon that keeps the VPN profiles and runs the IKEv2
    // and Ferrowave tunnels) could not be reached. Not serviceIsNotAvailable, which is the
    // member's VPN subscription.
    tunnelServiceIsNotAvailable,
};

// The case name as written in the enumeration, e.g. "noAvailableServers".
const char* caseName(VPNError error);
// The text the system shows for the error: "VPNError (noAvailableServers)".
std::string errorDescription(VPNError error);

// A VPNError thrown or handed to a failure callback.
class VPNErrorException : public std::exception {
public:
    explicit VPNErrorException(VPNError error);
    VPNError error() const { return error_; }
    std::string errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    VPNError error_;
    std::string description_;
};

} // namespace velmora
