#include "OpenVPNHelperSDK/OpenVPNManagerStatus.h"

namespace openvpnhelper {

std::optional<OpenVPNManagerState> openVPNManagerStateFromInt(int value) {
    if (value < 0 || value > 5) return std::nullopt;
    return static_cast<OpenVPNManagerState>(value);
}

OpenVPNManagerStatus OpenVPNManagerStatus::make(Case kind, std::optional<std::string> serverIp, std::optional<std::string> tag,
                                                std::optional<HelperErrorInfo> error) {
    OpenVPNManagerStatus s;
    s.kind = kind;
    if (kind == Case::invalid) return s;
    s.serverIp = std::move(serverIp);
    s.tag = std::move(tag);
    if (kind == Case::error) s.error = std::move(error);
    return s;
}

OpenVPNManagerState OpenVPNManagerStatus::state() const {
    switch (kind) {
    case Case::invalid: return OpenVPNManagerState::invalid;
    case Case::connected: return OpenVPNManagerState::connected;
    case Case::reasserting: return OpenVPNManagerState::reasserting;
    case Case::disconnecting: return OpenVPNManagerState::disconnecting;
    case Case::disconnected: return OpenVPNManagerState::disconnected;
    case Case::error: return OpenVPNManagerState::error;
    }
    return OpenVPNManagerState::invalid;
}

bool OpenVPNManagerStatus::operator==(const OpenVPNManagerStatus& other) const {
    return kind == other.kind && serverIp == other.serverIp && tag == other.tag && error == other.error;
}

std::string toString(OpenVPNManagerStatus::Case kind) {
    switch (kind) {
    case OpenVPNManagerStatus::Case::disconnected: return "disconnected";
    case OpenVPNManagerStatus::Case::connected: return "connected";
    case OpenVPNManagerStatus::Case::reasserting: return "reasserting";
    case OpenVPNManagerStatus::Case::disconnecting: return "disconnecting";
    case OpenVPNManagerStatus::Case::error: return "error";
    case OpenVPNManagerStatus::Case::invalid: return "invalid";
    }
    return "invalid";
}

} // namespace openvpnhelper
