#include "VPN/AppState.h"

#include "Models/ServerBundleQueries.h"

#include "platform/text/TextHelpers.h"

namespace velmora {

namespace {
const char* keyFor(AppState::Case kind) {
    switch (kind) {
    case AppState::Case::disconnecting: return "disconnecting";
    case AppState::Case::disconnected: return "disconnected";
    case AppState::Case::connecting: return "connecting";
    case AppState::Case::connected: return "connected";
    case AppState::Case::inactive: return "inactive";
    case AppState::Case::noNetwork: return "no_network";
    }
    return "inactive";
}

std::string bundleIdentifier(const std::optional<clientapi::ServerBundle>& bundle) {
    if (bundle && bundle->identifier) return *bundle->identifier;
    return {};
}
} // namespace

AppState AppState::disconnecting(std::optional<clientapi::ServerBundle> bundle, std::optional<std::string> serverIp,
                                 std::optional<clientapi::ServerProtocol> serverProtocol) {
    return AppState(Case::disconnecting, std::move(bundle), std::move(serverIp), serverProtocol);
}

AppState AppState::disconnected(std::optional<clientapi::ServerBundle> bundle, std::optional<std::string> serverIp,
                                std::optional<clientapi::ServerProtocol> serverProtocol) {
    return AppState(Case::disconnected, std::move(bundle), std::move(serverIp), serverProtocol);
}

AppState AppState::connecting(std::optional<clientapi::ServerBundle> bundle, std::optional<std::string> serverIp,
                              std::optional<clientapi::ServerProtocol> serverProtocol) {
    return AppState(Case::connecting, std::move(bundle), std::move(serverIp), serverProtocol);
}

AppState AppState::connected(std::optional<clientapi::ServerBundle> bundle, std::optional<std::string> serverIp,
                             std::optional<clientapi::ServerProtocol> serverProtocol,
                             std::optional<clientapi::ServerProtocol> preferredProtocol,
                             std::optional<std::string> publicIp, std::optional<std::string> internalIp) {
    AppState state(Case::connected, std::move(bundle), std::move(serverIp), serverProtocol);
    state.preferredProtocol_ = preferredProtocol;
    state.publicIp_ = std::move(publicIp);
    state.internalIp_ = std::move(internalIp);
    return state;
}

AppState AppState::inactive() { return AppState(Case::inactive, std::nullopt, std::nullopt, std::nullopt); }
AppState AppState::noNetwork() { return AppState(Case::noNetwork, std::nullopt, std::nullopt, std::nullopt); }

AppState::AppState(const VPNStatus& vpnStatus, std::optional<clientapi::ServerBundle> bundle,
                   std::optional<clientapi::ServerProtocol> preferredProtocol) {
    switch (vpnStatus.kind()) {
    case VPNStatus::Case::connected:
        *this = connected(std::move(bundle), vpnStatus.serverIp(), vpnStatus.serverProtocol(), preferredProtocol,
                          vpnStatus.publicIp(), vpnStatus.internalIp());
        return;
    case VPNStatus::Case::connecting:
        *this = connecting(std::move(bundle), vpnStatus.serverIp(), vpnStatus.serverProtocol());
        return;
    case VPNStatus::Case::disconnected:
        *this = disconnected(std::move(bundle), vpnStatus.serverIp(), vpnStatus.serverProtocol());
        return;
    case VPNStatus::Case::disconnecting:
        *this = disconnecting(std::move(bundle), vpnStatus.serverIp(), vpnStatus.serverProtocol());
        return;
    case VPNStatus::Case::invalid:
        *this = disconnected();
        return;
    }
}

bool AppState::operator==(const AppState& other) const {
    if (kind_ != other.kind_) return false;
    switch (kind_) {
    case Case::inactive:
    case Case::noNetwork:
        return true;
    case Case::connected:
        if (preferredProtocol_ != other.preferredProtocol_ || publicIp_ != other.publicIp_ ||
            internalIp_ != other.internalIp_)
            return false;
        [[fallthrough]];
    default:
        return bundle_ == other.bundle_ && serverIp_ == other.serverIp_ && serverProtocol_ == other.serverProtocol_;
    }
}

std::string AppState::statusDescription() const {
    switch (kind_) {
    case Case::disconnecting: return "Disconnecting";
    case Case::disconnected:
        if (bundle_ && bundle_->identifier) return "Disconnected from " + *bundle_->identifier;
        return "Disconnected  ";
    case Case::connecting: return "Connecting to " + bundleIdentifier(bundle_);
    case Case::connected: return "Connected to " + bundleIdentifier(bundle_);
    case Case::inactive: return "Account is inactive";
    case Case::noNetwork: return "No internet connection";
    }
    return {};
}

bool AppState::isSmartAccessConnection(const std::vector<OrganizationSetting>& organizationSettings) const {
    if (kind_ != Case::connected) return false;
    if (isSmartAccessEnabled(organizationSettings) && bundle_ && bundle_->smartAccessEnabled)
        return *bundle_->smartAccessEnabled;
    return false;
}

nlohmann::json AppState::lastAppStateDictionary() const {
    nlohmann::json value = "NaN";
    switch (kind_) {
    case Case::disconnecting:
    case Case::disconnected:
    case Case::connecting:
    case Case::connected:
        if (bundle_ && bundle_->id) value = *bundle_->id;
        break;
    default:
        break;
    }
    return nlohmann::json::object({{keyFor(kind_), value}});
}

std::optional<AppState> AppState::fromLastAppStateDictionary(const nlohmann::json& dictionary,
                                                             BundlesStorageProtocol& serverBundlesStorage) {
    if (!dictionary.is_object() || dictionary.empty()) return std::nullopt;
    const auto entry = dictionary.begin();
    if (!entry.value().is_number_integer()) return std::nullopt;
    const std::string& key = entry.key();
    std::optional<clientapi::ServerBundle> bundle = serverBundlesStorage.serverBundle(entry.value().get<int64_t>());
    if (bundle) removeIKEv2Technologies(*bundle);
    if (key == "connected") return connected(std::move(bundle));
    if (key == "connecting") return connecting(std::move(bundle));
    if (key == "disconnected") return disconnected(std::move(bundle));
    if (key == "disconnecting") return disconnecting();
    if (key == "no_network") return noNetwork();
    return inactive();
}

bool isActive(const clientapi::UserService& service, platform::WallTime now) {
    if (!service.ignoreExpiresAt || *service.ignoreExpiresAt) return true;
    if (!service.expiresAt) return false;
    return *service.expiresAt > now;
}

} // namespace velmora
