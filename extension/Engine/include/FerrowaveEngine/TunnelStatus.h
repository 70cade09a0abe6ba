#pragma once

namespace ferrowave::engine {

enum class TunnelStatus {
    disconnected,
    connecting,   // wireguard-go runs and is configured; no handshake with the gateway yet
    connected,    // a handshake has happened
    reasserting,  // the last handshake is too old to carry traffic; waiting for a new one
    disconnecting,
};

constexpr const char* toString(TunnelStatus status) {
    switch (status) {
    case TunnelStatus::disconnected: return "disconnected";
    case TunnelStatus::connecting: return "connecting";
    case TunnelStatus::connected: return "connected";
    case TunnelStatus::reasserting: return "reasserting";
    case TunnelStatus::disconnecting: return "disconnecting";
    }
    return "unknown";
}

} // namespace ferrowave::engine
