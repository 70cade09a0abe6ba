#include "UI/Screens/Preferences/Logic/GeneralSettingsDataProvider.h"

#include "Core/LocalizedString.h"
#include "Models/OrganizationSettingLookups.h"

#include "platform/concurrency/MainThreadObserver.h"

namespace velmora {

using settings::GroupItem;
using settings::Item;
using settings::ToggleStyle;

std::shared_ptr<GeneralSettingsDataProvider> GeneralSettingsDataProvider::make(Dependencies dependencies) {
    std::shared_ptr<GeneralSettingsDataProvider> provider(new GeneralSettingsDataProvider(std::move(dependencies)));
    std::weak_ptr<GeneralSettingsDataProvider> weak = provider;
    provider->versionObserver_ = platform::addMainThreadObserver(
        provider->center(), "appVersionStatusDidChangeKey", [weak](const platform::Notification&) {
            auto self = weak.lock();
            if (self && self->reloadAction_) self->reloadAction_();
        });
    return provider;
}

platform::NotificationCenter& GeneralSettingsDataProvider::center() const {
    return dependencies_.center ? *dependencies_.center : platform::NotificationCenter::defaultCenter();
}

bool GeneralSettingsDataProvider::isThreatBlockForced() const {
    const auto& manager = dependencies_.threatBlockManager;
    return manager && manager->organizationSettingsRepository &&
           isThreatBlockForcedByOrganization(manager->organizationSettingsRepository->organizationSettings());
}

bool GeneralSettingsDataProvider::isAlwaysOnVPNMandatory() const {
    return dependencies_.deviceSettingsRepository && dependencies_.deviceSettingsRepository->isAlwaysOnVPNMandatory();
}

bool GeneralSettingsDataProvider::isManagedByOrganization() const {
    return isThreatBlockForced() || isAlwaysOnVPNMandatory();
}

void GeneralSettingsDataProvider::statusNotificationsDidChange(bool value) {
    if (dependencies_.appSettings) dependencies_.appSettings->setIsStatusNotificationsEnabled(value);
    center().post("statusNotificationsDidChangeKey");
}

std::vector<Item> GeneralSettingsDataProvider::makeItems(std::function<void()> reloadAction) {
    reloadAction_ = std::move(reloadAction);
    std::vector<Item> items;
    if (dependencies_.appVersionStatus && dependencies_.appVersionStatus() == AppVersionCheck::Status::warning) {
        items.push_back(Item::warning(localizedString("warning_version_notification_title"),
                                      {localizedString("warning_version_extended_notification_description"),
                                       localizedString("warning_version_extended_notification_note")}));
    }
    if (isManagedByOrganization()) {
        items.push_back(Item::notification(localizedString("settings_managed_by_organization_message")));
    }

    std::weak_ptr<GeneralSettingsDataProvider> weak = weak_from_this();
    auto toDelegate = [weak](void (GeneralSettingsDataProviderDelegate::*operation)(bool)) {
        return [weak, operation](bool value) {
            auto self = weak.lock();
            if (!self) return;
            if (auto target = self->delegate.lock()) ((*target).*operation)(value);
        };
    };

    bool launchAtLogin = dependencies_.isLaunchAtLoginEnabled && dependencies_.isLaunchAtLoginEnabled();
    bool threatBlockForced = isThreatBlockForced();
    bool threatBlock = threatBlockForced || (dependencies_.threatBlockManager && dependencies_.threatBlockManager->userSettingsRepository &&
                                             dependencies_.threatBlockManager->userSettingsRepository->enableThreatBlock());
    bool statusNotifications = dependencies_.appSettings ? dependencies_.appSettings->isStatusNotificationsEnabled() : true;
    bool alwaysOn = dependencies_.alwaysOnVPNConfiguration && dependencies_.alwaysOnVPNConfiguration->isKillSwitchEnabled();

    items.push_back(Item::group(
        std::nullopt,
        {
            GroupItem::toggle(localizedString("auto_launch_title"), localizedString("auto_launch_description"),
                              ToggleStyle::switchStyle(), launchAtLogin, true,
                              toDelegate(&GeneralSettingsDataProviderDelegate::launchAtLoginDidChange)),
            GroupItem::separator(),
            GroupItem::toggle(localizedString("threatblock_title"), localizedString("threatblock_description"),
                              ToggleStyle::switchStyle(), threatBlock, !threatBlockForced,
                              toDelegate(&GeneralSettingsDataProviderDelegate::threatBlockDidChange)),
            GroupItem::separator(),
            GroupItem::toggle(localizedString("status_notifications_title"),
                              localizedString("status_notifications_description"), ToggleStyle::switchStyle(),
                              statusNotifications, true,
                              [weak](bool value) {
                                  if (auto self = weak.lock()) self->statusNotificationsDidChange(value);
                              }),
            GroupItem::separator(),
            GroupItem::toggle(localizedString("always_on_vpn_title"), localizedString("always_on_vpn_description"),
                              ToggleStyle::switchStyle(), alwaysOn, !isAlwaysOnVPNMandatory(),
                              toDelegate(&GeneralSettingsDataProviderDelegate::alwaysOnVPNDidChange)),
        }));
    return items;
}

} // namespace velmora
