#include "Sync/UserServicesUpdateManager.h"

#include "API/RequestClosures.h"

namespace velmora {

UserServicesUpdateManager::UserServicesUpdateManager(std::shared_ptr<API> api, std::shared_ptr<UserServicesStorage> storage,
    std::shared_ptr<UserSessionDataProvider> provider, std::shared_ptr<Database> database,
    std::shared_ptr<platform::UserDefaults> defaults)
    : SessionDataUpdateManager(DataUpdateIdentifier::userServices, std::move(api), std::move(storage), std::move(provider),
                               std::move(database), std::move(defaults)) {}

platform::Promise<UserServicesUpdateManager::Outcome> UserServicesUpdateManager::fetch() {
    return requestUserServices(api).map([](const auto& response) { return Outcome::from(response); });
}

void UserServicesUpdateManager::replace(DatabaseConnection* connection, const std::optional<Data>& data) {
    storage->replaceUserServices(connection, data);
}

} // namespace velmora
