#pragma once

#include "Common/Logic/Color.h"
#include "VPN/AppState.h"

#include <optional>
#include <string>

namespace velmora {

// What the connection status panel shows for one app state.
struct ConnectionStatusModel {
    std::string title;
    Color titleColor;
    std::optional<std::string> titleToolTip;
    std::string description;
    std::optional<std::string> descriptionTooltip;
    std::optional<std::string> icon;
    bool isDisconnectButtonHidden = true;

    static ConnectionStatusModel make(const AppState& state);
    // "protocol_tooltip_template" with the protocol's name; none without a protocol and
    // while the account is inactive or offline.
    static std::optional<std::string> protocolTooltip(const AppState& state);

    friend bool operator==(const ConnectionStatusModel&, const ConnectionStatusModel&) = default;
};

} // namespace velmora
