#include "Sync/CustomDNSServersUpdateManager.h"

#include "API/RequestClosures.h"

namespace velmora {

CustomDNSServersUpdateManager::CustomDNSServersUpdateManager(std::shared_ptr<API> api,
                                                             std::shared_ptr<CustomDNSServersStorage> storage,
                                                             std::shared_ptr<UserSessionDataProvider> provider,
                                                             std::shared_ptr<Database> database,
                                                             std::shared_ptr<platform::UserDefaults> defaults)
    : SessionDataUpdateManager(DataUpdateIdentifier::customDNS, std::move(api), std::move(storage), std::move(provider),
                               std::move(database), std::move(defaults)) {}

void CustomDNSServersUpdateManager::start() {
    DataUpdateManager::start();
    observe<CustomDNSServersUpdateManager>(NotificationName::serverBundlesDidChangeNotificationKey,
                                           [](CustomDNSServersUpdateManager& self, const platform::Notification&) {
                                               self.update(true);
                                           });
    observe<CustomDNSServersUpdateManager>(NotificationName::didLogoutNotificationKey,
                                           [](CustomDNSServersUpdateManager& self, const platform::Notification&) {
                                               self.store(std::nullopt);
                                           });
}

platform::Promise<CustomDNSServersUpdateManager::Outcome> CustomDNSServersUpdateManager::fetch() {
    return fetchCustomDNSServersRequest(api).map([](const auto& response) { return Outcome::from(response); });
}

void CustomDNSServersUpdateManager::replace(DatabaseConnection* connection, const std::optional<Data>& data) {
    storage->replaceCustomDNSServers(connection, data);
}

} // namespace velmora
