#pragma once

#include "VPN/SSIDProviderProtocol.h"
#include "Models/ServerLists.h"
#include "VPN/VPNConnectionLog.h"
#include "Models/VPNProtocolProvider.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// Chooses which tunnel technologies a connect sequence tries, in order, one per attempt:
// the preferred protocol alone, or in automatic mode an order that depends on what
// succeeded before on the current Wi-Fi network. The policy is then cut down to the
// technologies the gateway has servers for.
class VPNProtocolPicker {
public:
    using Policy = std::vector<clientapi::ServerProtocol>;

    // The automatic orders (F Ferrowave, I IKEv2, U OpenVPN UDP, T OpenVPN TCP).
    static const Policy& noNetworkNamePolicy();     // F F I U T: not on a named Wi-Fi network
    static const Policy& unrecordedNetworkPolicy(); // F F I U T: nothing recorded for this network
    static const Policy& ferrowavePolicy();         // F F F F F I I U T: Ferrowave succeeded here
    static const Policy& shortRecordPolicy();       // F F I U T: four records or fewer
    static const Policy& ikev2Policy();             // I I I I I F F U T: IKEv2 succeeded here
    static const Policy& udpPolicy();               // U U U U T F I: only UDP succeeded here
    static const Policy& tcpPolicy();               // T T T T U F I: only TCP succeeded here
    static const Policy& mixedOpenVPNPolicy();      // U T U T F I: both OpenVPN transports
    static Policy preferredPolicy(clientapi::ServerProtocol protocol);  // [p]

    VPNProtocolPicker(std::shared_ptr<VPNProtocolProvider> preferredProtocolProvider,
                      std::shared_ptr<VPNConnectionLog> connectionLog,
                      std::shared_ptr<SSIDProviderProtocol> ssidProvider);

    // Builds the policy for a new connect sequence and starts it from its first entry.
    // Throws VPNErrorException(noAvailableServers) without server lists, or when no
    // technology of the policy has servers (the empty policy then stays stored).
    void buildConnectPolicy(const std::optional<ServerLists>& serversByProtocol);

    // The technology of the next attempt: walks the policy from start to end and again
    // from the start. Nothing when the policy is empty.
    std::optional<clientapi::ServerProtocol> nextProtocol();

    // True when the policy holds each of the four tunnel technologies at least once.
    bool isAutomaticPolicy() const;

    static Policy makeConnectPolicy(std::optional<clientapi::ServerProtocol> preferredProtocol,
                                    const VPNConnectionLog& connectionLog, const std::optional<std::string>& ssid);

    const std::shared_ptr<VPNProtocolProvider> preferredProtocolProvider;
    const std::shared_ptr<VPNConnectionLog> connectionLog;
    const std::shared_ptr<SSIDProviderProtocol> ssidProvider;
    Policy connectPolicy;
    int64_t connectCount = 0;
};

} // namespace velmora
