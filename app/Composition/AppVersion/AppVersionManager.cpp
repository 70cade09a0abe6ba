#include "Composition/AppVersion/AppVersionManager.h"

#include "Core/BundleExtension.h"
#include "Core/NotificationNames.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/text/TextHelpers.h"

namespace velmora {

std::shared_ptr<AppVersionManager> AppVersionManager::create(
    std::shared_ptr<DeviceSettingsRepository> deviceSettingsRepository,
    std::shared_ptr<AppVersionCheckRefreshing> updateManager, std::shared_ptr<AppVersionSession> userSessionManager,
    std::optional<std::string> currentVersion, std::shared_ptr<LineLogger> logger) {
    std::shared_ptr<AppVersionManager> manager(
        new AppVersionManager(std::move(deviceSettingsRepository), std::move(updateManager),
                              std::move(userSessionManager), currentVersion.value_or("0.0.0"), std::move(logger)));
    platform::NotificationCenter::defaultCenter().addObserver<AppVersionManager>(
        manager, NotificationName::appVersionCheckDidChangeKey, [](AppVersionManager& self, const platform::Notification&) {
            if (platform::isMainThread()) {
                self.appVersionCheckDidChange();
                return;
            }
            platform::DispatchQueue::main()->async([weak = self.weak_from_this()] {
                if (auto strong = weak.lock()) strong->appVersionCheckDidChange();
            });
        });
    manager->refreshOnLaunch();
    return manager;
}

AppVersionManager::AppVersionManager(std::shared_ptr<DeviceSettingsRepository> deviceSettingsRepository,
                                     std::shared_ptr<AppVersionCheckRefreshing> updateManager,
                                     std::shared_ptr<AppVersionSession> userSessionManager, std::string currentVersion,
                                     std::shared_ptr<LineLogger> logger)
    : deviceSettingsRepository_(std::move(deviceSettingsRepository)),
      updateManager_(std::move(updateManager)),
      userSessionManager_(std::move(userSessionManager)),
      currentVersion_(std::move(currentVersion)),
      logger_(std::move(logger)) {}

AppVersionManager::~AppVersionManager() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

std::string AppVersionManager::bundleVersion() {
    return shortVersionString(platform::Bundle::main()).value_or("0.0.0");
}

AppVersionCheck::Status AppVersionManager::computeStatus() const {
    const std::optional<AppVersionCheck> check = deviceSettingsRepository_->appVersionCheck();
    if (!check || !check->supportedVersion) return AppVersionCheck::Status::supported;
    if (platform::TextHelpers::compareNumeric(*check->supportedVersion, currentVersion_) > 0) return check->status;
    return AppVersionCheck::Status::supported;
}

void AppVersionManager::setStatus(AppVersionCheck::Status status) {
    const AppVersionCheck::Status old = status_.exchange(status);
    // Without a stored member there is nobody to sign out; logging out anyway would post a
    // logout and reopen onboarding on every check.
    if (status == AppVersionCheck::Status::critical && userSessionManager_->hasStoredMember())
        userSessionManager_->logout(false);
    if (status != old) platform::NotificationCenter::defaultCenter().post(NotificationName::appVersionStatusDidChangeKey);
}

void AppVersionManager::refreshOnLaunch() {
    setStatus(computeStatus());
    const std::optional<std::string> stored = deviceSettingsRepository_->appVersion();
    if (stored && *stored == currentVersion_) {
        logger_->info("[AppVersionManager] App version did not change, skip forced status update");
        return;
    }
    updateManager_->refreshNow();
}

void AppVersionManager::appVersionCheckDidChange() {
    const std::optional<AppVersionCheck> check = deviceSettingsRepository_->appVersionCheck();
    setStatus(check ? check->status : AppVersionCheck::Status::supported);
    deviceSettingsRepository_->setAppVersion(currentVersion_);
}

} // namespace velmora
