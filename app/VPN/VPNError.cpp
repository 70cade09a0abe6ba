#include "VPN/VPNError.h"

namespace velmora {

const char* caseName(VPNError error) {
    switch (error) {
    case VPNError::noNetwork: return "noNetwork";
    case VPNError::usedDoesNotExist: return "usedDoesNotExist";
    case VPNError::credentialsDoesNotExist: return "credentialsDoesNotExist";
    case VPNError::serviceIsNotAvailable: return "serviceIsNotAvailable";
    case VPNError::serviceIsExpired: return "serviceIsExpired";
    case VPNError::noAvailableServers: return "noAvailableServers";
    case VPNError::invalidConfiguration: return "invalidConfiguration";
    case VPNError::unauthorized: return "unauthorized";
    case VPNError::helperIsNotAvailable: return "helperIsNotAvailable";
    case VPNError::tunnelServiceIsNotAvailable: return "tunnelServiceIsNotAvailable";
    }
    return "unknown";
}

std::string errorDescription(VPNError error) { return std::string("VPNError (") + caseName(error) + ")"; }

VPNErrorException::VPNErrorException(VPNError error) : error_(error), description_(velmora::errorDescription(error)) {}

} // namespace velmora
