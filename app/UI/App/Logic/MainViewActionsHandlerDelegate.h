#pragma once

#include "Sync/ForcedOrganizationSetting.h"

#include <optional>
#include <vector>

namespace velmora {

// What the main screen's actions ask of the app coordinator: the preferences, or, with
// the lists of a forced-settings change (the enabled list present), a window listing it.
class MainViewActionsHandlerDelegate {
public:
    virtual ~MainViewActionsHandlerDelegate() = default;
    virtual void openPreferences(const std::optional<std::vector<ForcedOrganizationSetting>>& enabledSettings,
                                 const std::optional<std::vector<ForcedOrganizationSetting>>& disabledSettings) = 0;
};

// The forced-settings window's action: open the preferences.
class ForcedSettingsChangesActionsHandlerDelegate {
public:
    virtual ~ForcedSettingsChangesActionsHandlerDelegate() = default;
    virtual void openPreferences() = 0;
};

} // namespace velmora
