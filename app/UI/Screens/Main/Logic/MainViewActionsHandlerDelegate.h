#pragma once

#include "Sync/ForcedOrganizationSetting.h"

#include <optional>
#include <vector>

namespace velmora {

// The app coordinator's side of the main screen: opening the preferences, or, with the
// lists of a forced-settings change, the window that lists those changes.
class MainViewActionsHandlerDelegate {
public:
    virtual ~MainViewActionsHandlerDelegate() = default;
    virtual void openPreferences(const std::optional<std::vector<ForcedOrganizationSetting>>& enabledSettings,
                                 const std::optional<std::vector<ForcedOrganizationSetting>>& disabledSettings) = 0;
};

} // namespace velmora
