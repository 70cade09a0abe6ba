#pragma once

#include "Core/OrganizationIdStorage.h"
#include "UI/Screens/2FA/Logic/TwoFactorCoordinator.h"
#include "UI/Screens/Onboarding/Logic/NavigationController.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace velmora {

// A two-factor screen inside a navigation window: the screen's widget in a container that
// the window's history owns and the window's view shows. Going back to it and the close
// button reach the screen (prepareForReturn, handleCloseRequest).
class TwoFactorNavigationView final : public QWidget, public NavigationController {
public:
    explicit TwoFactorNavigationView(QWidget* screen);

    QWidget* screen() const { return screen_; }

    void prepareForReturn() override;
    void handleCloseRequest() override;

    // The controller for the window's history; deleted (deferred) with its last owner
    // unless Qt deleted it first with its parent.
    static std::shared_ptr<NavigationController> make(const TwoFactorScreen& screen,
                                                      const std::weak_ptr<TwoFactorCoordinator>& coordinator,
                                                      const OrganizationIdStorage* organizationStore);

private:
    QPointer<QWidget> screen_;
};

} // namespace velmora
