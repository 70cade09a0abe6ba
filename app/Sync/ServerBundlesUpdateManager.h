#pragma once

#include "LocalDatabase/Stores/ServerBundlesStorage.h"
#include "Sync/SessionDataUpdateManager.h"

#include "ClientAPISDK/ServerBundle.h"

#include <vector>

namespace velmora {

// The organization's gateway list, asked for near the member's stored coordinates. A move
// of more than 500 km asks again at once; the list waits while the location is refreshed.
class ServerBundlesUpdateManager
    : public SessionDataUpdateManager<std::vector<clientapi::ServerBundle>, ServerBundlesStorage> {
public:
    // Metres the member must move (strictly more) before the list is asked for again at once.
    static constexpr double relocationDistance = 500000.0;

    ServerBundlesUpdateManager(std::shared_ptr<API> api, std::shared_ptr<ServerBundlesStorage> storage,
                               std::shared_ptr<UserSessionDataProvider> provider, std::shared_ptr<Database> database,
                               std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standard());

    bool canUpdate() const override;
    void start() override;
    platform::Promise<Outcome> fetch() override;

    // True while the location is being refreshed and the list's stamp is missing or has
    // passed: the gateway list shown may be about to change.
    bool isServerDataFresh() const;

    void userLocationDidChange(const platform::Notification& notification);

protected:
    std::string name() const override { return "ServerBundlesUpdateManager"; }
    void replace(DatabaseConnection* connection, const std::optional<Data>& data) override;
    std::string updatedLine() const override { return "[ServerBundlesUpdateManager] Server bundles has been updated"; }
    const char* notification() const override { return NotificationName::serverBundlesDidChangeNotificationKey; }
};

} // namespace velmora
