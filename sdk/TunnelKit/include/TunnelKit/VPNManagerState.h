#pragma once

#include "TunnelKit/VPNState.h"
#include "platform/concurrency/Clock.h"
#include "platform/base/ErrorObject.h"

#include <optional>
#include <string>

namespace tunnelkit {

// The record a tunnel manager publishes after every state change.
struct VPNManagerState {
    std::optional<std::string> serverAddress;
    std::optional<std::string> tag;
    VPNState vpnState = VPNState::initial;
    std::optional<platform::WallTime> connectedDate;
    std::optional<platform::ErrorObject> error;

    // "Connected(tag: <nil>, connectedDate: <date>, error: <nil>" (no closing parenthesis).
    std::string description() const;
    bool operator==(const VPNManagerState&) const = default;
};

// The standard form of a date in descriptions: "2026-12-14 05:47:11 +0000".
std::string describeDate(platform::WallTime date);

} // namespace tunnelkit
