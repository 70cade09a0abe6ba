#include "Sync/OrganizationSettingsObserver.h"

#include "Core/Logger/LogFactory.h"
#include "Core/Logger/Logger.h"
#include "Core/NotificationNames.h"
#include "Models/OrganizationSettingLookups.h"

namespace velmora {

std::shared_ptr<OrganizationSettingsObserver> OrganizationSettingsObserver::make(Dependencies dependencies) {
    std::shared_ptr<OrganizationSettingsObserver> observer(new OrganizationSettingsObserver(std::move(dependencies)));
    observer->startObserving();
    return observer;
}

void OrganizationSettingsObserver::startObserving() {
    currentSettings_ = dependencies.organizationSettingsRepository->organizationSettings();
    auto& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<OrganizationSettingsObserver> weak = weak_from_this();
    const auto& main = platform::DispatchQueue::main();
    observers_.push_back(center.addObserver(NotificationName::didLoginNotificationKey, main,
                                            [weak](const platform::Notification&) {
                                                if (auto self = weak.lock()) self->didLogin();
                                            }));
    observers_.push_back(center.addObserver(NotificationName::organizationSettingsDidChangeNotificationKey, main,
                                            [weak](const platform::Notification&) {
                                                if (auto self = weak.lock()) self->handleOrganizationSettingsChange();
                                            }));
}

void OrganizationSettingsObserver::handleOrganizationSettingsChange() {
    if (hasJustLoggedIn_) {
        // What was in force when the member signed in is no news to them.
        dependencies.acknowledgedOrganizationSettingsRepository->acknowledgeCurrentSettings();
        hasJustLoggedIn_ = false;
    }
    applyAlwaysOnVPNEnforcement();
    notifyThreatBlockEnforcementChange();
    currentSettings_ = dependencies.organizationSettingsRepository->organizationSettings();
}

void OrganizationSettingsObserver::applyAlwaysOnVPNEnforcement() {
    const bool forced = isAlwaysOnVPNForcedByOrganization(dependencies.organizationSettingsRepository->organizationSettings());
    const auto device = dependencies.deviceSettingsRepository->deviceSettings();
    if (device.isAlwaysOnVPNMandatory == forced) return;
    // A forced always-on VPN is only useful when the tunnel comes up by itself at launch.
    if (forced && !device.enableAlwaysOnVPN) dependencies.userSettingsRepository->setAutoConnectOnAppLaunchEnabled(true);
    dependencies.deviceSettingsRepository->setIsAlwaysOnVPNMandatory(forced);
    if (dependencies.alwaysOnVPNConfiguration) dependencies.alwaysOnVPNConfiguration->setKillSwitchState();
    platform::NotificationCenter::defaultCenter().post(NotificationName::alwaysOnSettingDidChange);
}

void OrganizationSettingsObserver::notifyThreatBlockEnforcementChange() {
    if (!currentSettings_) return;
    const bool before = isThreatBlockForcedByOrganization(*currentSettings_);
    const bool now = isThreatBlockForcedByOrganization(dependencies.organizationSettingsRepository->organizationSettings());
    if (before == now) return;
    LogFactory::sharedLogger()->info(
        "[OrganizationSettingsObserver] ThreatBlock enforcment status has changed. Notifying observers.");
    platform::NotificationCenter::defaultCenter().post(NotificationName::threatBlockDidChangeKey);
}

} // namespace velmora
