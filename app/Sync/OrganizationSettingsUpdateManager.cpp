#include "Sync/OrganizationSettingsUpdateManager.h"

#include "API/RequestClosures.h"

namespace velmora {

OrganizationSettingsUpdateManager::OrganizationSettingsUpdateManager(std::shared_ptr<API> api, std::shared_ptr<OrganizationSettingsStorage> storage,
    std::shared_ptr<UserSessionDataProvider> provider, std::shared_ptr<Database> database,
    std::shared_ptr<platform::UserDefaults> defaults)
    : SessionDataUpdateManager(DataUpdateIdentifier::organizationSettings, std::move(api), std::move(storage), std::move(provider),
                               std::move(database), std::move(defaults)) {}

platform::Promise<OrganizationSettingsUpdateManager::Outcome> OrganizationSettingsUpdateManager::fetch() {
    return fetchOrganizationSettings(api).map([](const auto& response) { return Outcome::from(response); });
}

void OrganizationSettingsUpdateManager::replace(DatabaseConnection* connection, const std::optional<Data>& data) {
    storage->replaceOrganizationSettings(connection, data);
}

} // namespace velmora
