#pragma once

#include "UI/App/Logic/MainViewActionsHandlerDelegate.h"

#include <any>
#include <memory>

namespace velmora {

// The popover window under the status item, as the app coordinator drives it. The window
// closes itself when it loses activation and tells the coordinator through onClosed.
class PopoverPresenter {
public:
    virtual ~PopoverPresenter() = default;
    // Puts the main screen into the popover, with its actions going to the delegate.
    virtual void setContent(std::weak_ptr<MainViewActionsHandlerDelegate> delegate) = 0;
    virtual bool isShown() const = 0;
    // Shows it under the status item (or where the last click was), above other windows.
    virtual void show() = 0;
    virtual void close() = 0;
};

} // namespace velmora
