#include "UI/App/Logic/StatusBarMenuModel.h"

#include "Core/LocalizedString.h"

namespace velmora {

std::vector<StatusBarMenuItem> StatusBarMenuModel::items(bool alternateHeld, bool canCheckForUpdates) {
    auto item = [](StatusBarMenuItem::Action action, const char* key, bool enabled) {
        return StatusBarMenuItem{action, key, localizedString(key), enabled};
    };
    std::vector<StatusBarMenuItem> items{
        item(StatusBarMenuItem::Action::checkForUpdates, "check_for_updates", canCheckForUpdates),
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
