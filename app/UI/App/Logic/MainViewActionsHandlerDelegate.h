#pragma once

#include "Sync/ForcedOrganizationSetting.h"
#include "UI/Screens/Main/Logic/MainViewActionsHandlerDelegate.h"

#include <optional>
#include <vector>

namespace velmora {

// The forced-settings window's action: open the preferences.
class ForcedSettingsChangesActionsHandlerDelegate {
public:
    virtual ~ForcedSettingsChangesActionsHandlerDelegate() = default;
    virtual void openPreferences() = 0;
};

} // namespace velmora
