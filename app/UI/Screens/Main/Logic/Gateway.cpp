#include "UI/Screens/Main/Logic/Gateway.h"

#include "ClientAPISDK/ServerProtocol.h"

namespace velmora {

std::string Gateway::flagImage(const std::function<bool(const std::string&)>& imageExists) const {
    static const std::string fallback = "ServerWithoutFlagImage";
    if (!serverBundle.identifier) return fallback;
    std::string name = *serverBundle.identifier + "_flag";
    return imageExists && imageExists(name) ? name : fallback;
}

std::optional<std::string> Gateway::stateImage() const {
    switch (state.kind()) {
    case State::Case::disconnected: return std::nullopt;
    case State::Case::connecting: return "ConnectingStatusImage";
    case State::Case::connected: return "ConnectedStatusImage";
    }
    return std::nullopt;
}

Gateway::State gatewayState(const clientapi::ServerBundle& bundle, const AppState& appState) {
    // inactive and noNetwork carry no gateway: they match only a gateway without an id.
    std::optional<int64_t> stateId;
    if (appState.bundle()) stateId = appState.bundle()->id;
    if (stateId != bundle.id) return Gateway::State::disconnected();

    switch (appState.kind()) {
    case AppState::Case::connecting: return Gateway::State::connecting();
    case AppState::Case::connected: {
        const auto& preferred = appState.preferredProtocol();
        if (!preferred) return Gateway::State::connected(true);
        const auto& server = appState.serverProtocol();
        if (!server) return Gateway::State::connected(false);
        return Gateway::State::connected(clientapi::rawValue(*server) ==
                                         clientapi::rawValue(*preferred));
    }
    default: return Gateway::State::disconnected();
    }
}

} // namespace velmora
