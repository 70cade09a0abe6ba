/*
 * Translates the connection's integer status into VPNState, and VPNState into the lower-case words
 * used in log lines.
 */
#include "TunnelKit/VPNState.h"

namespace tunnelkit {

// Status 0, or a number above 6, becomes invalid; initial is never returned, so it can't be
// mistaken for a reported status.
VPNState vpnStateFromStatus(int status) {
    switch (status) {
    case 1: return VPNState::disconnected;
    case 2: return VPNState::connecting;
    case 3: return VPNState::connected;
    case 4: return VPNState::reasserting;
    case 5: return VPNState::disconnecting;
    case 6: return VPNState::error;
    default: return VPNState::invalid;
    }
}

std::string describe(VPNState state) {
    switch (state) {
    case VPNState::initial: return "initial";
    case VPNState::invalid: return "invalid";
    case VPNState::disconnected: return "disconnected";
    case VPNState::connecting: return "connecting";
    case VPNState::connected: return "connected";
    case VPNState::reasserting: return "reasserting";
    case VPNState::disconnecting: return "disconnecting";
    case VPNState::error: return "error";
    }
    // Reached only if state holds a number that matches no enumerator.
    return "invalid";
}

} // namespace tunnelkit
