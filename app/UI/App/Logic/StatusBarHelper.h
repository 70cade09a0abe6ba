#pragma once

#include "VPN/AppState.h"
#include "UI/App/Logic/StatusBarHelperDelegate.h"

#include "platform/concurrency/AnyCancellable.h"
#include "platform/concurrency/Publisher.h"

#include <functional>
#include <memory>
#include <string>

namespace velmora {

// The status item's decisions: its image follows the app state, a left click goes to the
// delegate (the app coordinator), a right click opens the menu. Main queue only.
class StatusBarHelper {
public:
    static constexpr const char* connectedImage = "StatusBarConnectedImage";
    static constexpr const char* disconnectedImage = "StatusBarDisconnectedImage";
    static constexpr const char* toolTip = "Velmora";

    enum class Click { left, right, middle, doubleClick };
    enum class ClickOutcome { toggledPopover, openedMenu, ignored };

    // setImage receives the image's name for the current state at once, then for each new one.
    StatusBarHelper(const platform::Publisher<AppState>& appState, std::function<void(const std::string&)> setImage);

    static std::string imageName(const AppState& state);

    void setDelegate(std::weak_ptr<StatusBarHelperDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<StatusBarHelperDelegate> delegate() const { return delegate_.lock(); }

    // What a click does: the menu for the right button (the tray host opens it), the
    // delegate's toggle for the left one; other clicks do nothing.
    ClickOutcome toggleStatusBarButton(Click click, const std::any& sender = {});

private:
    std::function<void(const std::string&)> setImage_;
    std::weak_ptr<StatusBarHelperDelegate> delegate_;
    platform::AnyCancellable subscription_;
};

} // namespace velmora
