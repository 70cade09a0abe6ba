#include "Sync/AppVersionCheckUpdateManager.h"

#include "API/RequestClosures.h"
#include "Core/NotificationNames.h"

namespace velmora {

AppVersionCheckUpdateManager::AppVersionCheckUpdateManager(std::shared_ptr<API> api,
                                                           std::shared_ptr<DeviceSettingsRepository> storage,
                                                           std::shared_ptr<platform::UserDefaults> defaults)
    : DataUpdateManager(DataUpdateIdentifier::appVersionCheck, std::move(api), std::move(storage), std::move(defaults)) {}

void AppVersionCheckUpdateManager::didUpdate() {
    DataUpdateManager::didUpdate();
    logger().info("[AppVersionCheckUpdateManager] App versions status has been updated");
    platform::NotificationCenter::defaultCenter().post(NotificationName::appVersionCheckDidChangeKey);
}

platform::Promise<AppVersionCheckUpdateManager::Outcome> AppVersionCheckUpdateManager::fetch() {
    return fetchAppVersionCheck(api).map([](const auto& response) { return Outcome::from(response); });
}

} // namespace velmora
