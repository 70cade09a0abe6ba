#pragma once

#include "UI/App/Logic/MainViewActionsHandlerDelegate.h"

#include <memory>

namespace velmora {

// The forced-settings window's one action beyond closing: open the preferences through
// the app coordinator, when it is still there.
class ForcedSettingsChangesActionsHandler {
public:
    explicit ForcedSettingsChangesActionsHandler(std::weak_ptr<ForcedSettingsChangesActionsHandlerDelegate> delegate)
        : delegate(std::move(delegate)) {}

    const std::weak_ptr<ForcedSettingsChangesActionsHandlerDelegate> delegate;

    void openSettings() const {
        if (auto target = delegate.lock()) target->openPreferences();
    }
};

} // namespace velmora
