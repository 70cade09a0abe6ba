#include "UI/Screens/Main/Logic/ConnectionStatusModel.h"

#include "Core/LocalizedString.h"
#include "UI/Screens/Main/Logic/TextTemplate.h"

namespace velmora {

namespace {

constexpr Color kNotConnected = Color::rgb255(255, 83, 83);
constexpr Color kConnecting = Color::rgb255(69, 134, 255);
constexpr Color kConnected = Color::rgb255(3, 191, 85);
constexpr Color kAttention = Color::rgb255(245, 195, 35);

std::string protocolNameKey(clientapi::ServerProtocol protocol) {
    switch (protocol) {
    case clientapi::ServerProtocol::ikev2: return "ikev2_protocol";
    case clientapi::ServerProtocol::tcp: return "ovpn_tcp_protocol";
    case clientapi::ServerProtocol::udp: return "ovpn_udp_protocol";
    case clientapi::ServerProtocol::ferrowave: return "ferrowave_protocol";
    case clientapi::ServerProtocol::proxy:
    case clientapi::ServerProtocol::proxyThreatBlock: return "";
    }
    return "";
}

std::string gatewayName(const AppState& state) {
    return state.bundle() && state.bundle()->name ? *state.bundle()->name : std::string();
}

} // namespace

std::optional<std::string> ConnectionStatusModel::protocolTooltip(const AppState& state) {
    if (state.kind() == AppState::Case::inactive || state.kind() == AppState::Case::noNetwork) return std::nullopt;
    if (!state.serverProtocol()) return std::nullopt;
    auto key = protocolNameKey(*state.serverProtocol());
    std::string name = key.empty() ? std::string() : localizedString(key);
    return formatTemplate(localizedString("protocol_tooltip_template"), {name});
}

ConnectionStatusModel ConnectionStatusModel::make(const AppState& state) {
    ConnectionStatusModel model;
    switch (state.kind()) {
    case AppState::Case::disconnecting:
    case AppState::Case::disconnected:
        model.title = localizedString("app_state_not_connected");
        model.titleColor = kNotConnected;
        model.description = localizedString("choose_gateway");
        model.icon = "UnprotectedImage";
        model.isDisconnectButtonHidden = true;
        break;
    case AppState::Case::connecting:
        model.title = localizedString("app_state_connecting");
        model.titleColor = kConnecting;
        model.description = gatewayName(state);
        model.icon = "ConnectingImage";
        model.isDisconnectButtonHidden = false;
        break;
    case AppState::Case::connected:
        model.title = localizedString("app_state_connected");
        model.titleColor = kConnected;
        model.description = gatewayName(state);
        model.icon = "ProtectedImage";
        model.isDisconnectButtonHidden = false;
        break;
    case AppState::Case::inactive:
        model.title = localizedString("app_state_account_inactive");
        model.titleColor = kAttention;
        model.description = localizedString("get_in_touch_with_admin");
        model.icon = "ErrorImage";
        break;
    case AppState::Case::noNetwork:
        model.title = localizedString("app_state_no_network");
        model.titleColor = kAttention;
        model.description = localizedString("no_network_description");
        model.icon = "ErrorImage";
        break;
    }
    model.titleToolTip = protocolTooltip(state);
    model.descriptionTooltip = model.titleToolTip;
    return model;
}

} // namespace velmora
