#pragma once

namespace platform {

// The status of a VPN connection, numbered as the system numbers it.
enum class NEVPNStatus : int {
    invalid = 0,
    disconnected = 1,
    connecting = 2,
    connected = 3,
    reasserting = 4,
    disconnecting = 5,
};

const char* describe(NEVPNStatus status);

// Posted on the main queue whenever a connection's status changes; the object is the
// connection (std::shared_ptr<NEVPNConnection>).
inline constexpr const char* NEVPNStatusDidChangeNotification = "NEVPNStatusDidChangeNotification";

} // namespace platform
