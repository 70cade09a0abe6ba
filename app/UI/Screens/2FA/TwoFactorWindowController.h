#pragma once

#include "Core/OrganizationIdStorage.h"
#include "UI/Screens/2FA/Logic/NavigationWindowTwoFactorHost.h"
#include "UI/Screens/2FA/Logic/TwoFactorCoordinator.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace velmora {

// Makes a navigation window on screen (the program's carries the always-on banner).
using NavigationWindowMaker = std::function<std::shared_ptr<NavigationWindow>()>;

// The two-factor window for a coordinator: the first navigation window the application
// still has (the onboarding's during sign-in, so that the way back leads to the sign-in
// screen), else a new one from makeWindow (a navigation window without banner when empty).
// The coordinator becomes one of its data sources (building the screens), its navigation
// delegate and its presenting delegate.
std::shared_ptr<NavigationWindowTwoFactorHost> makeTwoFactorWindowController(
    TwoFactorCoordinator& coordinator, std::shared_ptr<OrganizationIdStorage> organizationStore,
    const NavigationWindowMaker& makeWindow);

// A coordinator whose screens are these widgets, shown in a navigation window.
std::shared_ptr<TwoFactorCoordinator> makeTwoFactorCoordinator(std::weak_ptr<TwoFactorCoordinatorDelegate> delegate,
                                                               TwoFactorCoordinator::Session session,
                                                               std::function<void()> onWindowCloseButtonPressed,
                                                               std::shared_ptr<OrganizationIdStorage> organizationStore,
                                                               NavigationWindowMaker makeWindow = {});

// The widget of a two-factor screen (the coordinator's data-source role).
QWidget* makeTwoFactorViewController(const TwoFactorScreen& screen, TwoFactorAlertViewControllerDelegate* alertDelegate,
                                     const OrganizationIdStorage* organizationStore);

} // namespace velmora
