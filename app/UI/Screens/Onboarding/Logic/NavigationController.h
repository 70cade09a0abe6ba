#pragma once

namespace velmora {

// What every screen shown in a NavigationWindow answers.
class NavigationController {
public:
    virtual ~NavigationController() = default;
    // The window went back to this screen (back button, or the end of a two-factor excursion).
    virtual void prepareForReturn() {}
    // The close button was pressed while this screen is showRecoveryCodes.
    virtual void handleCloseRequest() {}
};

} // namespace velmora
