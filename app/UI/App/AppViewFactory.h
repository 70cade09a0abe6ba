#pragma once

#include "Sync/ForcedOrganizationSetting.h"
#include "UI/App/Logic/MainViewActionsHandlerDelegate.h"

#include <QWidget>
#include <memory>

namespace velmora {

// The views the application's windows are filled with: the popover's main screen and the
// forced-settings list. The caller owns (or parents) what it gets.
class AppViewFactory {
public:
    virtual ~AppViewFactory() = default;
    virtual QWidget* makeMainViewController(std::weak_ptr<MainViewActionsHandlerDelegate> delegate) = 0;
    // Its action closes its window and opens the preferences through the delegate.
    virtual QWidget* makeForcedSettingsChangesViewController(
        const OrganizationSettingsChange& change, std::weak_ptr<ForcedSettingsChangesActionsHandlerDelegate> delegate) = 0;
};

} // namespace velmora
