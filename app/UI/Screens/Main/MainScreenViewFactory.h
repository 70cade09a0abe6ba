#pragma once

#include "Composition/CoreFactory.h"
#include "UI/App/UnavailableScreensFactory.h"
#include "UI/Screens/Main/MainScreenServices.h"

namespace velmora {

// The main screen's services from the application's core: connection control, the
// three application-wide gateway providers, the repositories, the posture checker, the
// always-on helper and analytics.
MainScreenServices makeMainScreenServices(CoreFactory& core);

// The application's views: the real main screen, and the forced-settings list, which the
// base class already builds for real.
class MainScreenViewFactory : public UnavailableScreensFactory {
public:
    // The core is asked for when the first screen is made, so that the program has
    // configured it by then.
    explicit MainScreenViewFactory(std::function<CoreFactory&()> core = []() -> CoreFactory& { return CoreFactory::shared(); })
        : core_(std::move(core)) {}
    QWidget* makeMainViewController(std::weak_ptr<MainViewActionsHandlerDelegate> delegate) override;

private:
    std::function<CoreFactory&()> core_;
};

} // namespace velmora
