#include "Sync/UserServicesCredentialsUpdateManager.h"

#include "API/RequestClosures.h"
#include "Core/NotificationNames.h"

namespace velmora {

UserServicesCredentialsUpdateManager::UserServicesCredentialsUpdateManager(
    std::shared_ptr<API> api, std::shared_ptr<UserServicesCredentialsStorage> storage,
    std::shared_ptr<UserSessionDataProvider> provider, std::shared_ptr<Database> database_,
    std::shared_ptr<platform::UserDefaults> defaults)
    : DataUpdateManager(DataUpdateIdentifier::userServicesCredentials, std::move(api), std::move(storage),
                        std::move(defaults)),
      userSessionDataProvider(std::move(provider)),
      database(std::move(database_)) {}

bool UserServicesCredentialsUpdateManager::canUpdate() const {
    return userSessionDataProvider->sessionUsersStorage()->currentUser().has_value();
}

void UserServicesCredentialsUpdateManager::didUpdate() {
    DataUpdateManager::didUpdate();
    if (!canUpdate()) return;
    logger().info("[UserServicesCredentialsUpdateManager] User services credentials has been updated");
    platform::NotificationCenter::defaultCenter().post(NotificationName::userServicesCredentialsDidChangeNotificationKey);
}

platform::Promise<UserServicesCredentialsUpdateManager::Outcome> UserServicesCredentialsUpdateManager::fetch() {
    return requestUserServicesCredentials(api).map([](const auto& response) { return Outcome::from(response); });
}

void UserServicesCredentialsUpdateManager::store(const std::optional<Data>& data) {
    if (!canUpdate()) return;
    database->write([&](DatabaseConnection* connection) { storage->replaceCredentials(connection, data); });
}

} // namespace velmora
