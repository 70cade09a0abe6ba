#pragma once

#include "TunnelKit/TunnelStatus.h"
#include "platform/base/CodedError.h"
#include "platform/base/ErrorObject.h"

#include <optional>

namespace ikev2 {

enum class IKEv2VPNManagerError { invalidConfiguration, connectionFailed, readWriteFailed, unknown };

class IKEv2VPNManagerException : public platform::CodedError {
public:
    explicit IKEv2VPNManagerException(IKEv2VPNManagerError error);
    IKEv2VPNManagerError error() const { return error_; }

private:
    IKEv2VPNManagerError error_;
};

using IKEv2VPNManagerStatus = tunnelkit::TunnelStatus<IKEv2VPNManagerError>;

// The status as plain numbers for callers outside the SDK's own interface.
enum class IKEv2VPNManagerState : int {
    invalid = 0, connecting = 1, connected = 2, reasserting = 3, disconnecting = 4, disconnected = 5, error = 6,
};
std::optional<IKEv2VPNManagerState> ikev2VPNManagerStateFromRaw(int raw);

// One status, fixed at creation, with its values as plain properties.
class IKEv2VPNManagerStatusObject {
public:
    explicit IKEv2VPNManagerStatusObject(IKEv2VPNManagerStatus status) : status_(std::move(status)) {}
    IKEv2VPNManagerState state() const;
    std::optional<std::string> serverIp() const { return status_.serverIp; }
    std::optional<std::string> tag() const { return status_.tag; }
    std::optional<platform::WallTime> connectedDate() const { return status_.connectedDate; }
    // For the error case: the reason as an error value (domain of the enumeration, code its position).
    std::optional<platform::ErrorObject> error() const;
    const IKEv2VPNManagerStatus& status() const { return status_; }

private:
    IKEv2VPNManagerStatus status_;
};

} // namespace ikev2
