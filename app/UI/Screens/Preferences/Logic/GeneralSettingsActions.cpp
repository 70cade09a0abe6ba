#include "UI/Screens/Preferences/Logic/GeneralSettingsActions.h"

#include "Core/LocalizedString.h"
#include "Models/OrganizationSettingLookups.h"

namespace velmora {

namespace {
using Style = SettingsScreenPresenting::Style;

std::string boolText(bool value) {
    return value ? "true" : "false";
}
} // namespace

LineLogger& GeneralSettingsActions::logger() const {
    return dependencies_.logger ? *dependencies_.logger : *LineLogger::shared();
}

void GeneralSettingsActions::reload() {
    if (auto target = view.lock()) target->reloadSettings();
}

void GeneralSettingsActions::launchAtLoginDidChange(bool value) {
    auto target = view.lock();
    auto& launchAgent = dependencies_.launchAgent;
    if (!launchAgent) {
        reload();
        return;
    }
    // Another registered copy would start as well, or instead: turning on is refused.
    // Turning off always goes ahead.
    if (value) {
        if (auto copies = launchAgent->findRedundantCopies(); copies && !copies->empty()) {
            std::string list;
            for (const auto& copy : *copies) list += (list.empty() ? "" : ", ") + copy;
            logger().info("[LaunchAgent] Redundant copies of the app were found: [" + list + "]");
            if (target) target->presentAlertSheet(localizedString("too_many_apps_title"), localizedString("too_many_apps_message"),
                                                  Style::critical);
            reload();
            return;
        }
    }
    if (launchAgent->setLaunchAtLogin(value)) {
        logger().info("[LaunchAgent] `Launch app on login` setting changed to: " + boolText(value));
        if (dependencies_.tallyra) {
            dependencies_.tallyra->track("General", "Launch app on login",
                                         value ? "Enabled launch app on login" : "Disabled launch app on login");
        }
    } else {
        logger().info("[LaunchAgent] Can't change `Launch app on login` changed to: " + boolText(value));
        if (target) target->presentAlertSheet(localizedString("something_went_wrong_title"),
                                              localizedString("something_went_wrong_message"), Style::critical);
    }
    reload();
}

void GeneralSettingsActions::applyThreatBlock(bool value) {
    const auto& manager = dependencies_.threatBlockManager;
    if (manager && manager->userSettingsRepository) {
        bool forced = manager->organizationSettingsRepository &&
                      isThreatBlockForcedByOrganization(manager->organizationSettingsRepository->organizationSettings());
        if (!forced) manager->userSettingsRepository->setEnableThreatBlock(value);
    }
    reload();
}

void GeneralSettingsActions::threatBlockDidChange(bool value) {
    VPNStatus status = dependencies_.vpnStatus ? dependencies_.vpnStatus() : VPNStatus();
    if (!status.isConnected() && !status.isConnecting()) {
        applyThreatBlock(value);
        return;
    }
    auto target = view.lock();
    if (!target) {
        reload();
        return;
    }
    std::weak_ptr<GeneralSettingsActions> weak = weak_from_this();
    target->presentConfirmationSheet(localizedString("threatblock_toggle_popup_title"),
                                     localizedString("threatblock_toggle_popup_message"), Style::informational,
                                     {{localizedString("ok"),
                                       [weak, value] {
                                           if (auto self = weak.lock()) self->applyThreatBlock(value);
                                       }},
                                      {localizedString("cancel"), [weak] {
                                           if (auto self = weak.lock()) self->reload();
                                       }}});
}

void GeneralSettingsActions::alwaysOnVPNDidChange(bool value) {
    if (!value) {
        storeAlwaysOn(false);
        reload();
        return;
    }
    auto target = view.lock();
    if (!target) {
        reload();
        return;
    }
    std::weak_ptr<GeneralSettingsActions> weak = weak_from_this();
    target->presentAlwaysOnDialog(
        [weak] {
            if (auto self = weak.lock()) self->enableAlwaysOnVPN();
        },
        [weak] {
            if (auto self = weak.lock()) self->reload();
        },
        [weak] {
            if (auto self = weak.lock()) self->reload();
        });
}

void GeneralSettingsActions::enableAlwaysOnVPN() {
    if (dependencies_.userSettingsRepository) dependencies_.userSettingsRepository->setAutoConnectOnAppLaunchEnabled(true);
    storeAlwaysOn(true);
    reload();
}

void GeneralSettingsActions::storeAlwaysOn(bool value) {
    auto settings = dependencies_.deviceSettingsRepository;
    if (!settings || settings->isAlwaysOnVPNMandatory()) return;
    settings->setEnableAlwaysOnVPN(value);
    if (!dependencies_.alwaysOnVPNConfiguration) return;
    std::weak_ptr<GeneralSettingsActions> weak = weak_from_this();
    dependencies_.alwaysOnVPNConfiguration->setKillSwitchStateAndReport([weak, settings, value](bool applied) {
        if (applied) return;
        // The helper did not switch (it refused, or is not running): the rules in force are
        // still those of the earlier choice, so that choice is stored and shown again. A
        // newer change of the member's own is left alone; its answer decides for it.
        if (settings->isAlwaysOnVPNMandatory() || settings->enableAlwaysOnVPN() != value) return;
        settings->setEnableAlwaysOnVPN(!value);
        if (auto self = weak.lock()) self->reload();
    });
}

} // namespace velmora
