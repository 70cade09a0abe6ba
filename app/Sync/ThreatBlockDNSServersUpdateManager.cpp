#include "Sync/ThreatBlockDNSServersUpdateManager.h"

#include "API/RequestClosures.h"

namespace velmora {

ThreatBlockDNSServersUpdateManager::ThreatBlockDNSServersUpdateManager(std::shared_ptr<API> api, std::shared_ptr<ThreatBlockDNSServerStorage> storage,
    std::shared_ptr<UserSessionDataProvider> provider, std::shared_ptr<Database> database,
    std::shared_ptr<platform::UserDefaults> defaults)
    : SessionDataUpdateManager(DataUpdateIdentifier::threatBlockDNSServers, std::move(api), std::move(storage), std::move(provider),
                               std::move(database), std::move(defaults)) {}

platform::Promise<ThreatBlockDNSServersUpdateManager::Outcome> ThreatBlockDNSServersUpdateManager::fetch() {
    return fetchThreatBlockDNSServers(api).map([](const auto& response) { return Outcome::from(response); });
}

void ThreatBlockDNSServersUpdateManager::replace(DatabaseConnection* connection, const std::optional<Data>& data) {
    storage->replaceThreatBlockDNSServers(connection, data);
}

} // namespace velmora
