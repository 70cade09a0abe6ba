#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace openvpnhelper {

// The helper's OpenVPN session state; crosses the helper link as its integer.
enum class DriverState : std::int64_t { connected = 0, disconnected = 1, reconnecting = 2, error = 3, disconnecting = 4 };

inline std::optional<DriverState> driverStateFromInt(std::int64_t value) {
    if (value < 0 || value > 4) return std::nullopt;
    return static_cast<DriverState>(value);
}

inline std::int64_t toInt(DriverState state) { return static_cast<std::int64_t>(state); }

} // namespace openvpnhelper
