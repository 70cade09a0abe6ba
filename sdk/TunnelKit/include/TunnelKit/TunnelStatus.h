#pragma once

#include "TunnelKit/VPNManagerState.h"
#include "platform/concurrency/Clock.h"

#include <optional>
#include <string>

namespace tunnelkit {

// A tunnel's status as an SDK's facade publishes it, over the SDK's own error reasons
// (an enumeration with invalidConfiguration, connectionFailed, readWriteFailed, unknown).
template <typename Reason>
struct TunnelStatus {
    enum class Case { disconnected, connecting, connected, reasserting, disconnecting, error, invalid };

    Case kind = Case::invalid;
    std::optional<std::string> serverIp;
    std::optional<std::string> tag;
    std::optional<platform::WallTime> connectedDate;  // connected only
    Reason error = Reason::unknown;                   // error only

    static TunnelStatus invalid() { return {}; }
    static TunnelStatus make(Case kind, std::optional<std::string> serverIp, std::optional<std::string> tag) {
        TunnelStatus status;
        status.kind = kind;
        if (kind != Case::invalid) {
            status.serverIp = std::move(serverIp);
            status.tag = std::move(tag);
        }
        return status;
    }
    static TunnelStatus connected(std::optional<std::string> serverIp, std::optional<std::string> tag,
                                  std::optional<platform::WallTime> connectedDate) {
        auto status = make(Case::connected, std::move(serverIp), std::move(tag));
        status.connectedDate = connectedDate;
        return status;
    }
    static TunnelStatus failed(std::optional<std::string> serverIp, std::optional<std::string> tag, Reason reason) {
        auto status = make(Case::error, std::move(serverIp), std::move(tag));
        status.error = reason;
        return status;
    }

    // The core's state record as a status; an error's reason comes from the error's code
    // read as a VPN error code (1, 3 and 5; anything else, or no error, is unknown).
    static TunnelStatus from(const VPNManagerState& state) {
        switch (state.vpnState) {
        case VPNState::disconnected: return make(Case::disconnected, state.serverAddress, state.tag);
        case VPNState::connecting: return make(Case::connecting, state.serverAddress, state.tag);
        case VPNState::connected: return connected(state.serverAddress, state.tag, state.connectedDate);
        case VPNState::reasserting: return make(Case::reasserting, state.serverAddress, state.tag);
        case VPNState::disconnecting: return make(Case::disconnecting, state.serverAddress, state.tag);
        case VPNState::error: {
            Reason reason = Reason::unknown;
            if (state.error) {
                switch (state.error->code) {
                case 1: reason = Reason::invalidConfiguration; break;
                case 3: reason = Reason::connectionFailed; break;
                case 5: reason = Reason::readWriteFailed; break;
                default: break;
                }
            }
            return failed(state.serverAddress, state.tag, reason);
        }
        case VPNState::initial:
        case VPNState::invalid: break;
        }
        return invalid();
    }

    // Same case and equal payloads (only the payload of the case counts).
    bool operator==(const TunnelStatus& other) const {
        if (kind != other.kind) return false;
        if (kind == Case::invalid) return true;
        if (serverIp != other.serverIp || tag != other.tag) return false;
        if (kind == Case::connected) return connectedDate == other.connectedDate;
        if (kind == Case::error) return error == other.error;
        return true;
    }
};

} // namespace tunnelkit
