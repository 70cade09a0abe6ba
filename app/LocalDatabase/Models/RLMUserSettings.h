#pragma once

#include "LocalDatabase/DatabaseConnection.h"
#include "LocalDatabase/Models/RLMPinnedServerBundle.h"
#include "LocalDatabase/Models/RLMSmartAccessDeviceName.h"
#include "LocalDatabase/UpdatePolicy.h"
#include "LocalDatabase/UserSettings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// One member's settings record; primary key `id` (the member's identifier).
class RLMUserSettings {
public:
    static constexpr const char* className = "RLMUserSettings";

    RLMUserSettings() = default;
    RLMUserSettings(const UserSettings& settings, const std::string& id);

    std::string id;
    bool enableThreatBlock = false;
    std::string preferredProtocol;  // a technology identifier, "" for none
    bool autoConnectOnUntrustedWifiEnabled = false;
    bool autoConnectOnAppLaunchEnabled = false;
    bool termsOfServiceAccepted = false;
    std::optional<RLMSmartAccessDeviceName> smartAccessDeviceName;
    std::vector<std::string> autoConnectTrustedSSIDs;
    std::optional<int64_t> autoConnectOnAppLaunchBundleId;
    std::vector<std::string> recentGatewayIdentifiers;
    std::vector<RLMPinnedServerBundle> pinnedServerBundles;
    bool tunnelMostNetworkTraffic = false;
    bool tunnelLocalNetworkTraffic = false;

    // A stored protocol text outside the known technology identifiers reads as none.
    UserSettings toModel() const;

    static std::optional<RLMUserSettings> forPrimaryKey(DatabaseConnection& connection, const std::string& id);
    // Stores the record with its pins (upserted by identifier) and a new smart-access
    // name row; overwriting (policy all) removes the name row the stored record linked to.
    void add(DatabaseConnection& connection, UpdatePolicy policy) const;
};

} // namespace velmora
