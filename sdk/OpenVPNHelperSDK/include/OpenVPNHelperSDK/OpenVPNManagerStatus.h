#pragma once

#include "OpenVPNHelperSDK/HelperErrorInfo.h"

#include <optional>
#include <string>

namespace openvpnhelper {

// The published state number of a status: invalid 0, connected 1, reasserting 2,
// disconnecting 3, disconnected 4, error 5.
enum class OpenVPNManagerState { invalid = 0, connected = 1, reasserting = 2, disconnecting = 3, disconnected = 4, error = 5 };
std::optional<OpenVPNManagerState> openVPNManagerStateFromInt(int value);

// The status of the OpenVPN tunnel as the SDK reports it. Every case but invalid
// carries the server address and tag of the last connect; error may carry an error.
struct OpenVPNManagerStatus {
    enum class Case { disconnected, connected, reasserting, disconnecting, error, invalid };

    Case kind = Case::invalid;
    std::optional<std::string> serverIp;
    std::optional<std::string> tag;
    std::optional<HelperErrorInfo> error;

    static OpenVPNManagerStatus invalid() { return {}; }
    static OpenVPNManagerStatus make(Case kind, std::optional<std::string> serverIp, std::optional<std::string> tag,
                                     std::optional<HelperErrorInfo> error = std::nullopt);

    OpenVPNManagerState state() const;
    bool operator==(const OpenVPNManagerStatus& other) const;
};

std::string toString(OpenVPNManagerStatus::Case kind);

} // namespace openvpnhelper
