#pragma once

#include <any>

namespace velmora {

// Told when the preferences window has closed.
class PreferencesCoordinatorDelegate {
public:
    virtual ~PreferencesCoordinatorDelegate() = default;
    virtual void preferencesCoordinatorDidFinish() = 0;
};

// The preferences window's coordinator, as the app coordinator drives it.
class PreferencesCoordinator {
public:
    virtual ~PreferencesCoordinator() = default;
    // Creates and shows the preferences window.
    virtual void start() = 0;
    // Brings the window forward.
    virtual void showWindow(const std::any& sender = {}) = 0;
};

} // namespace velmora
