#pragma once

#include "UI/Screens/Onboarding/Logic/NavigationController.h"
#include "UI/Screens/Onboarding/Logic/NavigationScreen.h"

#include <memory>

namespace velmora {

// Supplies the controller of the screens it handles; none for the others.
class NavigationWindowDataSource {
public:
    virtual ~NavigationWindowDataSource() = default;
    virtual std::shared_ptr<NavigationController> viewController(const NavigationScreen& screen) = 0;
};

} // namespace velmora
