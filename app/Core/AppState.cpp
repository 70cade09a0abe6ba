#include "Core/AppState.h"

namespace velmora {

AppState AppState::disconnecting(std::optional<clientapi::ServerBundle> bundle, std::optional<std::string> serverIp,
                                 std::optional<clientapi::ServerProtocol> serverProtocol) {
    AppState s(Case::disconnecting);
    s.bundle_ = std::move(bundle);
    s.serverIp_ = std::move(serverIp);
    s.serverProtocol_ = serverProtocol;
    return s;
}

AppState AppState::disconnected(std::optional<clientapi::ServerBundle> bundle, std::optional<std::string> serverIp,
                                std::optional<clientapi::ServerProtocol> serverProtocol) {
    auto s = disconnecting(std::move(bundle), std::move(serverIp), serverProtocol);
    s.kind_ = Case::disconnected;
    return s;
}

AppState AppState::connecting(std::optional<clientapi::ServerBundle> bundle, std::optional<std::string> serverIp,
                              std::optional<clientapi::ServerProtocol> serverProtocol) {
    auto s = disconnecting(std::move(bundle), std::move(serverIp), serverProtocol);
    s.kind_ = Case::connecting;
    return s;
}

AppState AppState::connected(std::optional<clientapi::ServerBundle> bundle, std::optional<std::string> serverIp,
                             std::optional<clientapi::ServerProtocol> serverProtocol,
                             std::optional<clientapi::ServerProtocol> preferredProtocol, std::optional<std::string> publicIp,
                             std::optional<std::string> internalIp) {
    auto s = disconnecting(std::move(bundle), std::move(serverIp), serverProtocol);
    s.kind_ = Case::connected;
    s.preferredProtocol_ = preferredProtocol;
    s.publicIp_ = std::move(publicIp);
    s.internalIp_ = std::move(internalIp);
    return s;
}

std::string AppState::statusDescription() const {
    auto identifier = [this]() -> std::optional<std::string> {
        if (bundle_ && bundle_->identifier) return *bundle_->identifier;
        return std::nullopt;
    };
    switch (kind_) {
    case Case::disconnecting: return "Disconnecting";
    case Case::disconnected: return identifier() ? "Disconnected from " + *identifier() : "Disconnected  ";
    case Case::connecting: return "Connecting to " + identifier().value_or("");
    case Case::connected: return "Connected to " + identifier().value_or("");
    case Case::inactive: return "Account is inactive";
    case Case::noNetwork: return "No internet connection";
    }
    return "";
}

nlohmann::json AppState::lastAppStateDictionary() const {
    nlohmann::json gateway = "NaN";
    if (bundle_ && bundle_->id) gateway = *bundle_->id;
    switch (kind_) {
    case Case::disconnecting: return {{"disconnecting", gateway}};
    case Case::disconnected: return {{"disconnected", gateway}};
    case Case::connecting: return {{"connecting", gateway}};
    case Case::connected: return {{"connected", gateway}};
    case Case::inactive: return {{"inactive", "NaN"}};
    case Case::noNetwork: return {{"no_network", "NaN"}};
    }
    return nlohmann::json::object();
}

} // namespace velmora
