#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The status menu's items as they show now: "check_for_updates", "activity_log", and
// "quit", or "uninstall_system_extension" in its place while Shift is held.
struct StatusBarMenuItem {
    enum class Action { checkForUpdates, activityLog, quit, uninstallExtension };

    Action action;
    std::string key;    // the text key
    std::string title;  // its localized text
    bool enabled = true;

    friend bool operator==(const StatusBarMenuItem&, const StatusBarMenuItem&) = default;
};

class StatusBarMenuModel {
public:
    // canCheckForUpdates: whether the updater can check now. updatesUnavailableReason: why it
    // never can (a program that no package installed); the disabled item then says so.
    // The most characters of a reason the item shows: a longer one is cut with an ellipsis,
    // since a tray host cuts the whole item at its own width instead.
    static constexpr std::size_t maximumReasonLength = 40;

    static std::vector<StatusBarMenuItem> items(bool alternateHeld, bool canCheckForUpdates,
                                                const std::optional<std::string>& updatesUnavailableReason = std::nullopt);
};

} // namespace velmora
