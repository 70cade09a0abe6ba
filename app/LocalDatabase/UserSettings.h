#pragma once

#include "ClientAPISDK/ServerProtocol.h"
#include "LocalDatabase/PinnedServerBundle.h"
#include "Models/SmartAccessDeviceName.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The member's connection settings. A default object holds the settings of a member
// who has changed nothing (and of nobody signed in).
class UserSettings {
public:
    UserSettings() = default;
    UserSettings(bool enableThreatBlock, std::optional<clientapi::ServerProtocol> preferredProtocol,
                 bool autoConnectOnUntrustedWifiEnabled, std::vector<std::string> autoConnectTrustedSSIDs,
                 bool autoConnectOnAppLaunchEnabled, std::optional<int64_t> autoConnectOnAppLaunchBundleId,
                 std::vector<std::string> recentGatewayIdentifiers,
                 std::optional<SmartAccessDeviceName> smartAccessDeviceName, bool termsOfServiceAccepted,
                 std::vector<PinnedServerBundle> pinnedServerBundles, bool tunnelMostNetworkTraffic,
                 bool tunnelLocalNetworkTraffic)
        : enableThreatBlock(enableThreatBlock),
          preferredProtocol(preferredProtocol),
          autoConnectOnUntrustedWifiEnabled(autoConnectOnUntrustedWifiEnabled),
          autoConnectTrustedSSIDs(std::move(autoConnectTrustedSSIDs)),
          autoConnectOnAppLaunchEnabled(autoConnectOnAppLaunchEnabled),
          autoConnectOnAppLaunchBundleId(autoConnectOnAppLaunchBundleId),
          recentGatewayIdentifiers(std::move(recentGatewayIdentifiers)),
          smartAccessDeviceName(std::move(smartAccessDeviceName)),
          termsOfServiceAccepted(termsOfServiceAccepted),
          pinnedServerBundles(std::move(pinnedServerBundles)),
          tunnelMostNetworkTraffic(tunnelMostNetworkTraffic),
          tunnelLocalNetworkTraffic(tunnelLocalNetworkTraffic) {}

    bool enableThreatBlock = false;
    // None: the protocol is chosen automatically.
    std::optional<clientapi::ServerProtocol> preferredProtocol;
    bool autoConnectOnUntrustedWifiEnabled = false;
    std::vector<std::string> autoConnectTrustedSSIDs;
    bool autoConnectOnAppLaunchEnabled = false;
    std::optional<int64_t> autoConnectOnAppLaunchBundleId;
    std::vector<std::string> recentGatewayIdentifiers;
    std::optional<SmartAccessDeviceName> smartAccessDeviceName;
    bool termsOfServiceAccepted = false;
    std::vector<PinnedServerBundle> pinnedServerBundles;
    bool tunnelMostNetworkTraffic = false;
    bool tunnelLocalNetworkTraffic = false;

    friend bool operator==(const UserSettings&, const UserSettings&) = default;
};

} // namespace velmora
