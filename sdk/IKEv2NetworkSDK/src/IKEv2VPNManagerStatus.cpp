/*
 * Translates a status and its error reason into plain numbers and error values. The exception and
 * the status object's error() share one domain, code and name for the same reason, so callers can
 * match either.
 */
#include "IKEv2NetworkSDK/IKEv2VPNManagerStatus.h"

namespace ikev2 {

namespace {
const char* caseName(IKEv2VPNManagerError error) {
    switch (error) {
    case IKEv2VPNManagerError::invalidConfiguration: return "invalidConfiguration";
    case IKEv2VPNManagerError::connectionFailed: return "connectionFailed";
    case IKEv2VPNManagerError::readWriteFailed: return "readWriteFailed";
    case IKEv2VPNManagerError::unknown: return "unknown";
    }
    // Reached only by a value outside the enumeration.
    return "unknown";
}
constexpr const char* errorDomain = "IKEv2NetworkSDK.IKEv2VPNManagerError";
} // namespace

// The code is the enumerator's position, such as 1 for connectionFailed, so reordering the
// enumeration changes the codes callers see.
IKEv2VPNManagerException::IKEv2VPNManagerException(IKEv2VPNManagerError error)
    : platform::CodedError(errorDomain, static_cast<long>(error), caseName(error)), error_(error) {}

std::optional<IKEv2VPNManagerState> ikev2VPNManagerStateFromRaw(int raw) {
    // The bounds mirror invalid = 0 and error = 6: 6 converts, 7 gives nothing. A state added at
    // the end must raise the upper bound.
    if (raw < 0 || raw > 6) return std::nullopt;
    return static_cast<IKEv2VPNManagerState>(raw);
}

IKEv2VPNManagerState IKEv2VPNManagerStatusObject::state() const {
    using Case = IKEv2VPNManagerStatus::Case;
    switch (status_.kind) {
    case Case::disconnected: return IKEv2VPNManagerState::disconnected;
    case Case::connecting: return IKEv2VPNManagerState::connecting;
    case Case::connected: return IKEv2VPNManagerState::connected;
    case Case::reasserting: return IKEv2VPNManagerState::reasserting;
    case Case::disconnecting: return IKEv2VPNManagerState::disconnecting;
    case Case::error: return IKEv2VPNManagerState::error;
    case Case::invalid: break;
    }
    return IKEv2VPNManagerState::invalid;
}

std::optional<platform::ErrorObject> IKEv2VPNManagerStatusObject::error() const {
    // The reason is read only in the error case; other states yield no error.
    if (status_.kind != IKEv2VPNManagerStatus::Case::error) return std::nullopt;
    return platform::ErrorObject{errorDomain, static_cast<long>(status_.error), caseName(status_.error)};
}

} // namespace ikev2
