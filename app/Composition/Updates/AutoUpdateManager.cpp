#include "Composition/Updates/AutoUpdateManager.h"

#include "Core/NotificationNames.h"

#include "platform/concurrency/NotificationCenter.h"
#include "platform/text/TextHelpers.h"

namespace velmora {

namespace {
constexpr char autoUpdatesKey[] = "client_auto_updates_enabled";
constexpr char forceAutoUpdatesKey[] = "client_force_auto_updates";
} // namespace

std::shared_ptr<AutoUpdateManager> AutoUpdateManager::create(std::shared_ptr<platform::Updater> updater,
                                                             SettingsSource organizationSettings,
                                                             bool defaultAutoUpdateChecks,
                                                             std::shared_ptr<LineLogger> logger) {
    std::shared_ptr<AutoUpdateManager> manager(new AutoUpdateManager(
        std::move(updater), std::move(organizationSettings), defaultAutoUpdateChecks, std::move(logger)));
    platform::NotificationCenter::defaultCenter().addObserver<AutoUpdateManager>(
        manager, NotificationName::organizationSettingsDidChangeNotificationKey,
        [](AutoUpdateManager& self, const platform::Notification&) { self.updateAutoUpdatesSettings(); });
    manager->start();
    return manager;
}

AutoUpdateManager::AutoUpdateManager(std::shared_ptr<platform::Updater> updater, SettingsSource organizationSettings,
                                     bool defaultAutoUpdateChecks, std::shared_ptr<LineLogger> logger)
    : updater(std::move(updater)),
      organizationSettings_(std::move(organizationSettings)),
      defaultAutoUpdateChecks_(defaultAutoUpdateChecks),
      logger_(std::move(logger)) {}

AutoUpdateManager::~AutoUpdateManager() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

std::optional<bool> AutoUpdateManager::settingValue(const std::vector<OrganizationSetting>& settings, const char* key) {
    for (const auto& setting : settings) {
        if (setting.identifier != key) continue;
        if (!setting.value) return std::nullopt;
        return platform::TextHelpers::boolValue(*setting.value);
    }
    return std::nullopt;
}

void AutoUpdateManager::start() {
    if (updater->startUpdating()) {
        logger_->info("[Auto-updates]: Couldn't start updater");
        return;
    }
    std::optional<bool> checks;
    if (auto settings = organizationSettings_()) checks = settingValue(*settings, autoUpdatesKey);
    updater->setAutomaticChecksEnabled(checks.value_or(defaultAutoUpdateChecks_));
    checkInBackgroundIfForced();
}

void AutoUpdateManager::updateAutoUpdatesSettings() {
    if (auto settings = organizationSettings_()) {
        if (auto checks = settingValue(*settings, autoUpdatesKey); checks && *checks != updater->automaticChecksEnabled()) {
            logger_->info(std::string("[Auto-updates] Auto-updates setting has changed to: ") + (*checks ? "true" : "false"));
            updater->setAutomaticChecksEnabled(*checks);
        }
    }
    if (auto settings = organizationSettings_()) {
        if (settingValue(*settings, forceAutoUpdatesKey).value_or(false) && !updater->automaticInstallEnabled()) {
            logger_->info("[Auto-updates] Auto-updates if forced setting has changed to: true");
            updater->setAutomaticInstallEnabled(true);
        }
    }
    checkInBackgroundIfForced();
}

void AutoUpdateManager::checkInBackgroundIfForced() {
    const auto settings = organizationSettings_();
    if (!settings || !settingValue(*settings, forceAutoUpdatesKey).value_or(false) || !updater->canCheckNow()) return;
    logger_->info("[Auto-updates] Check for app updates in background");
    updater->checkInBackground();
}

void AutoUpdateManager::checkForUpdatesByUser() {
    if (updater->canCheckNow()) updater->checkWithUserInterface();
}

} // namespace velmora
