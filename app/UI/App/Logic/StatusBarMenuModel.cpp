#include "UI/App/Logic/StatusBarMenuModel.h"

#include "Core/LocalizedString.h"

namespace velmora {

std::vector<StatusBarMenuItem> StatusBarMenuModel::items(bool alternateHeld, bool canCheckForUpdates,
                                                        const std::optional<std::string>& updatesUnavailableReason) {
    auto item = [](StatusBarMenuItem::Action action, const char* key, bool enabled) {
        return StatusBarMenuItem{action, key, localizedString(key), enabled};
    };
    auto updates = item(StatusBarMenuItem::Action::checkForUpdates, "check_for_updates", canCheckForUpdates);
    // A tray menu shows no tooltips: the reason goes into the item's own text.
    if (!canCheckForUpdates && updatesUnavailableReason && !updatesUnavailableReason->empty()) {
        updates.title = localizedFormat("check_for_updates_unavailable_template", *updatesUnavailableReason);
    }
    std::vector<StatusBarMenuItem> items{
        std::move(updates),
        item(StatusBarMenuItem::Action::activityLog, "activity_log", true),
    };
    if (alternateHeld) {
        items.push_back(item(StatusBarMenuItem::Action::uninstallExtension, "uninstall_system_extension", true));
    } else {
        items.push_back(item(StatusBarMenuItem::Action::quit, "quit", true));
    }
    return items;
}

} // namespace velmora
