#include "Sync/DSPRulesSetUpdateManager.h"

#include "API/RequestClosures.h"
#include "Core/NotificationNames.h"
#include "Models/OrganizationSettingLookups.h"

namespace velmora {

DSPRulesSetUpdateManager::DSPRulesSetUpdateManager(std::shared_ptr<API> api, std::shared_ptr<DSPRulesSetStorage> storage,
                                                   std::shared_ptr<UserSessionDataProvider> provider,
                                                   std::shared_ptr<OrganizationSettingsRepository> settingsRepository,
                                                   std::shared_ptr<Database> database_,
                                                   std::shared_ptr<platform::UserDefaults> defaults)
    : DataUpdateManager(DataUpdateIdentifier::dspRulesSet, std::move(api), std::move(storage), std::move(defaults)),
      userSessionDataProvider(std::move(provider)),
      organizationSettingsRepository(std::move(settingsRepository)),
      database(std::move(database_)) {
    dspEnabled_ = postureEnabled();
}

bool DSPRulesSetUpdateManager::postureEnabled() const {
    auto settings = organizationSettingsRepository->organizationSettings();
    return !settings.empty() && isDeviceSecurityPostureEnabled(settings);
}

bool DSPRulesSetUpdateManager::canUpdate() const {
    // Read from the stored settings, not the cached flag: sign-in stores the settings
    // before it announces the member, without a settings notification.
    return userSessionDataProvider->hasCheckedDSPCompliance() != SessionReadiness::noUser && postureEnabled();
}

void DSPRulesSetUpdateManager::start() {
    DataUpdateManager::start();
    observe<DSPRulesSetUpdateManager>(NotificationName::didLoginNotificationKey,
                                      [](DSPRulesSetUpdateManager& self, const platform::Notification&) { self.update(true); });
    observe<DSPRulesSetUpdateManager>(NotificationName::organizationSettingsDidChangeNotificationKey,
                                      [](DSPRulesSetUpdateManager& self, const platform::Notification&) {
                                          self.organizationSettingsDidChange();
                                      });
    observe<DSPRulesSetUpdateManager>(NotificationName::didLogoutNotificationKey,
                                      [](DSPRulesSetUpdateManager& self, const platform::Notification&) {
                                          self.store(std::nullopt);
                                      });
}

void DSPRulesSetUpdateManager::organizationSettingsDidChange() {
    const bool was = dspEnabled_;
    dspEnabled_ = postureEnabled();
    if (!was && dspEnabled_) update(true);
}

void DSPRulesSetUpdateManager::didUpdate() {
    DataUpdateManager::didUpdate();
    logger().info("[DSPRulesSetUpdateManager] DSP rules set has been updated.");
}

platform::Promise<DSPRulesSetUpdateManager::Outcome> DSPRulesSetUpdateManager::fetch() {
    return fetchDSPRulesSet(api).map([](const auto& response) { return Outcome::from(response); });
}

void DSPRulesSetUpdateManager::store(const std::optional<Data>& data) {
    if (!userSessionDataProvider->sessionUsersStorage()->currentUser()) {
        database->write([this](DatabaseConnection* connection) { storage->replaceRulesSet(connection, std::nullopt); });
        return;
    }
    auto previous = storage->rulesSet();
    bool written = database->write([&](DatabaseConnection* connection) { storage->replaceRulesSet(connection, data); });
    if (!written || previous == data) return;
    logger().info("[DSPRulesSetUpdateManager] DSP rules set has been changed.");
    platform::NotificationCenter::defaultCenter().post(NotificationName::dspRulesSetDidChangeKey);
}

} // namespace velmora
