#include "Sync/SmartAccessNameUpdateManager.h"

#include "API/RequestClosures.h"
#include "Core/NotificationNames.h"

namespace velmora {

SmartAccessNameUpdateManager::SmartAccessNameUpdateManager(std::shared_ptr<API> api,
                                                           std::shared_ptr<UserSettingsRepository> storage,
                                                           std::shared_ptr<UserSessionDataProvider> provider,
                                                           std::shared_ptr<platform::UserDefaults> defaults)
    : DataUpdateManager(DataUpdateIdentifier::smartAccessName, std::move(api), std::move(storage), std::move(defaults)),
      userSessionDataProvider(std::move(provider)) {}

bool SmartAccessNameUpdateManager::canUpdate() const {
    return userSessionDataProvider->sessionUsersStorage()->currentUser().has_value();
}

void SmartAccessNameUpdateManager::start() {
    DataUpdateManager::start();
    observe<SmartAccessNameUpdateManager>(NotificationName::didLoginNotificationKey,
                                          [](SmartAccessNameUpdateManager& self, const platform::Notification&) {
                                              self.update(true);
                                          });
    observe<SmartAccessNameUpdateManager>(NotificationName::didLogoutNotificationKey,
                                          [](SmartAccessNameUpdateManager& self, const platform::Notification&) {
                                              if (self.canUpdate()) self.storage->setSmartAccessDeviceName(std::nullopt);
                                          });
}

void SmartAccessNameUpdateManager::didUpdate() {
    DataUpdateManager::didUpdate();
    logger().info("[SmartAccessNameUpdateManager] Smart Access name has been updated");
}

platform::Promise<SmartAccessNameUpdateManager::Outcome> SmartAccessNameUpdateManager::fetch() {
    return fetchSmartAccessName(api).map([](const auto& response) { return Outcome::from(response); });
}

void SmartAccessNameUpdateManager::store(const std::optional<Data>& data) {
    if (!canUpdate()) return;
    storage->setSmartAccessDeviceName(data);
}

} // namespace velmora
