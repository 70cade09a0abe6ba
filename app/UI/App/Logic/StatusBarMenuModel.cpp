#include "UI/App/Logic/StatusBarMenuModel.h"

#include "Core/LocalizedString.h"

namespace velmora {

namespace {
// The reason cut to the item's room, at a character's (not a byte's) boundary.
std::string shortened(const std::string& reason) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < reason.size(); ++i) {
        if ((static_cast<unsigned char>(reason[i]) & 0xC0) == 0x80) continue;
        if (++characters == StatusBarMenuModel::maximumReasonLength) {
            // The last character's room goes to the ellipsis, unless nothing follows it.
            std::size_t end = i + 1;
            while (end < reason.size() && (static_cast<unsigned char>(reason[end]) & 0xC0) == 0x80) ++end;
            if (end == reason.size()) return reason;
            return reason.substr(0, i) + "\u2026";
        }
    }
    return reason;
}
} // namespace

std::vector<StatusBarMenuItem> StatusBarMenuModel::items(bool alternateHeld, bool canCheckForUpdates,
                                                        const std::optional<std::string>& updatesUnavailableReason) {
    auto item = [](StatusBarMenuItem::Action action, const char* key, bool enabled) {
        return StatusBarMenuItem{action, key, localizedString(key), enabled};
    };
    auto updates = item(StatusBarMenuItem::Action::checkForUpdates, "check_for_updates", canCheckForUpdates);
    // A tray menu shows no tooltips: the reason goes into the item's own text.
    if (!canCheckForUpdates && updatesUnavailableReason && !updatesUnavailableReason->empty()) {
        updates.title = localizedFormat("check_for_updates_unavailable_template", shortened(*updatesUnavailableReason));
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
