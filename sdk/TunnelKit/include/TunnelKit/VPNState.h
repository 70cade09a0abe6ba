#pragma once

#include "platform/tunnels/NEVPNStatus.h"

#include <string>

namespace tunnelkit {

// The core's state vocabulary. The raw value is the case's position.
enum class VPNState : int {
    initial = 0,
    invalid = 1,
    disconnected = 2,
    connecting = 3,
    connected = 4,
    reasserting = 5,
    disconnecting = 6,
    error = 7,
};

// From the system's status number: 0 invalid, 1 disconnected, 2 connecting, 3 connected,
// 4 reasserting, 5 disconnecting, 6 error, anything else invalid. Never initial.
VPNState vpnStateFromStatus(int status);
inline VPNState vpnStateFromStatus(platform::NEVPNStatus status) { return vpnStateFromStatus(static_cast<int>(status)); }
// "initial", "invalid", "disconnected", ...
std::string describe(VPNState state);

} // namespace tunnelkit
