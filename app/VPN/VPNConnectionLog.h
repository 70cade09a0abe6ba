#pragma once

#include "ClientAPISDK/ServerProtocol.h"
#include "VPN/SSIDProviderProtocol.h"
#include "Models/Server.h"

#include "platform/storage/UserDefaults.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// What succeeded before: per Wi-Fi network name the technologies of the successful
// automatic connections (oldest first, at most 10), and the last server connected to.
// Kept in the user defaults under "ssid-log", "ssid-log-version" and "last-server";
// sign-out leaves them alone.
class VPNConnectionLog {
public:
    using SSIDLog = std::map<std::string, std::vector<clientapi::ServerProtocol>>;

    static constexpr const char* lastServerKey = "last-server";
    static constexpr const char* ssidLogKey = "ssid-log";
    static constexpr const char* ssidLogVersionKey = "ssid-log-version";
    static constexpr int64_t currentVersion = 2;
    static constexpr size_t maximumEntries = 10;

    VPNConnectionLog(std::shared_ptr<platform::UserDefaults> defaults, std::shared_ptr<SSIDProviderProtocol> ssidProvider);

    // Unreadable data reads as none, silently.
    std::optional<Server> lastServer() const;
    // None is stored as JSON null, which reads back as none.
    void setLastServer(const std::optional<Server>& server);

    // Identifiers that are no technology are dropped; a stored value of another shape reads as empty.
    SSIDLog ssidLog() const;

    // Appends the server's technology to the current network's list (dropping the oldest
    // past 10) and makes it the last server. Without a server or a network name nothing
    // changes at all.
    void recordSuccessfulConnection(const std::optional<Server>& server);

    // A log written before version 2 is discarded once; "last-server" is kept.
    void migrateIfNeeded();

    const std::shared_ptr<platform::UserDefaults> defaults;
    const std::shared_ptr<SSIDProviderProtocol> ssidProvider;
};

} // namespace velmora
