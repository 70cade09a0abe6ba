/*
 * Maps app states to the status item's picture name and clicks to an outcome for the tray host.
 * States arrive through a subscription made in the constructor, clicks through a direct call, and
 * the two paths share no data.
 */
#include "UI/App/Logic/StatusBarHelper.h"

namespace velmora {

StatusBarHelper::StatusBarHelper(const platform::Publisher<AppState>& appState,
                                 std::function<void(const std::string&)> setImage)
    : setImage_(std::move(setImage)) {
    // The sink may run during this call, so setImage_ has to be filled before it, as the
    // initialiser list does.
    subscription_ = appState.sink([this](const AppState& state) {
        if (setImage_) {
            setImage_(imageName(state));
        }
    });
}

std::string StatusBarHelper::imageName(const AppState& state) {
    return state.kind() == AppState::Case::connected ? connectedImage : disconnectedImage;
}

StatusBarHelper::ClickOutcome StatusBarHelper::toggleStatusBarButton(Click click, const std::any& sender) {
    switch (click) {
    case Click::right:
        return ClickOutcome::openedMenu;
    case Click::left:
        // The delegate is held weakly: a click before one is set, or after it is gone, is ignored.
        if (auto delegate = delegate_.lock()) {
            delegate->togglePopover(sender);
            return ClickOutcome::toggledPopover;
        }
        return ClickOutcome::ignored;
    case Click::middle:
    case Click::doubleClick:
        // A double click has already toggled once on its first press.
        return ClickOutcome::ignored;
    }
    return ClickOutcome::ignored;
}

} // namespace velmora
