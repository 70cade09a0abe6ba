#include "VPN/VPNProtocolPicker.h"

#include "VPN/VPNError.h"

#include <algorithm>

namespace velmora {

namespace {
using clientapi::ServerProtocol;
constexpr ServerProtocol F = ServerProtocol::ferrowave;
constexpr ServerProtocol I = ServerProtocol::ikev2;
constexpr ServerProtocol U = ServerProtocol::udp;
constexpr ServerProtocol T = ServerProtocol::tcp;

bool contains(const std::vector<ServerProtocol>& list, ServerProtocol protocol) {
    return std::find(list.begin(), list.end(), protocol) != list.end();
}
} // namespace

const VPNProtocolPicker::Policy& VPNProtocolPicker::noNetworkNamePolicy() {
    static const Policy policy{F, F, I, U, T};
    return policy;
}
const VPNProtocolPicker::Policy& VPNProtocolPicker::unrecordedNetworkPolicy() {
    static const Policy policy{F, F, I, U, T};
    return policy;
}
const VPNProtocolPicker::Policy& VPNProtocolPicker::ferrowavePolicy() {
    static const Policy policy{F, F, F, F, F, I, I, U, T};
    return policy;
}
const VPNProtocolPicker::Policy& VPNProtocolPicker::shortRecordPolicy() {
    static const Policy policy{F, F, I, U, T};
    return policy;
}
const VPNProtocolPicker::Policy& VPNProtocolPicker::ikev2Policy() {
    static const Policy policy{I, I, I, I, I, F, F, U, T};
    return policy;
}
const VPNProtocolPicker::Policy& VPNProtocolPicker::udpPolicy() {
    static const Policy policy{U, U, U, U, T, F, I};
    return policy;
}
const VPNProtocolPicker::Policy& VPNProtocolPicker::tcpPolicy() {
    static const Policy policy{T, T, T, T, U, F, I};
    return policy;
}
const VPNProtocolPicker::Policy& VPNProtocolPicker::mixedOpenVPNPolicy() {
    static const Policy policy{U, T, U, T, F, I};
    return policy;
}
VPNProtocolPicker::Policy VPNProtocolPicker::preferredPolicy(ServerProtocol protocol) { return {protocol}; }

VPNProtocolPicker::VPNProtocolPicker(std::shared_ptr<VPNProtocolProvider> preferredProtocolProvider,
                                     std::shared_ptr<VPNConnectionLog> connectionLog,
                                     std::shared_ptr<SSIDProviderProtocol> ssidProvider)
    : preferredProtocolProvider(std::move(preferredProtocolProvider)),
      connectionLog(std::move(connectionLog)),
      ssidProvider(std::move(ssidProvider)) {}

VPNProtocolPicker::Policy VPNProtocolPicker::makeConnectPolicy(std::optional<ServerProtocol> preferredProtocol,
                                                               const VPNConnectionLog& log,
                                                               const std::optional<std::string>& ssid) {
    if (preferredProtocol) return preferredPolicy(*preferredProtocol);
    if (!ssid) return noNetworkNamePolicy();
    auto ssidLog = log.ssidLog();
    auto entry = ssidLog.find(*ssid);
    if (entry == ssidLog.end()) return unrecordedNetworkPolicy();
    const auto& recorded = entry->second;
    // Ferrowave is tested before the size of the record: one success with it is enough.
    if (contains(recorded, F)) return ferrowavePolicy();
    if (recorded.size() <= 4) return shortRecordPolicy();
    if (contains(recorded, I)) return ikev2Policy();
    if (std::all_of(recorded.begin(), recorded.end(), [](ServerProtocol p) { return p == U; })) return udpPolicy();
    if (std::all_of(recorded.begin(), recorded.end(), [](ServerProtocol p) { return p == T; })) return tcpPolicy();
    return mixedOpenVPNPolicy();
}

void VPNProtocolPicker::buildConnectPolicy(const std::optional<ServerLists>& serversByProtocol) {
    if (!serversByProtocol) throw VPNErrorException(VPNError::noAvailableServers);
    auto hasServers = [&](ServerProtocol protocol) {
        auto found = serversByProtocol->find(protocol);
        return found != serversByProtocol->end() && !found->second.empty();
    };
    std::optional<ServerProtocol> preferred = preferredProtocolProvider ? preferredProtocolProvider->preferredProtocol()
                                                                        : std::nullopt;
    if (preferred && !hasServers(*preferred)) preferred.reset();
    std::optional<std::string> ssid = ssidProvider ? ssidProvider->currentSSID() : std::nullopt;

    connectPolicy = makeConnectPolicy(preferred, *connectionLog, ssid);
    std::erase_if(connectPolicy, [&](ServerProtocol protocol) { return !hasServers(protocol); });
    if (connectPolicy.empty()) throw VPNErrorException(VPNError::noAvailableServers);
    connectCount = 0;
}

std::optional<ServerProtocol> VPNProtocolPicker::nextProtocol() {
    if (connectPolicy.empty()) return std::nullopt;
    if (connectCount < 0 || connectCount >= static_cast<int64_t>(connectPolicy.size())) connectCount = 0;
    return connectPolicy[static_cast<size_t>(connectCount++)];
}

bool VPNProtocolPicker::isAutomaticPolicy() const {
    return contains(connectPolicy, I) && contains(connectPolicy, U) && contains(connectPolicy, T) &&
           contains(connectPolicy, F);
}

} // namespace velmora
