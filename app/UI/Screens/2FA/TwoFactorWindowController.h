#pragma once

#include "Core/OrganizationIdStorage.h"
#include "UI/Screens/2FA/Logic/TwoFactorCoordinator.h"
#include "UI/Screens/2FA/TwoFactorWindow.h"

#include <QPointer>
#include <memory>

namespace velmora {

// The coordinator's hold on its two-factor window: it forwards the coordinator's requests
// while the window exists, and owns the window when it made it.
class TwoFactorWindowController final : public TwoFactorNavigationWindow {
public:
    explicit TwoFactorWindowController(TwoFactorWindow* window, bool ownsWindow);
    ~TwoFactorWindowController() override;

    TwoFactorWindow* window() const { return window_; }

    void navigate(const TwoFactorScreen& screen, bool clearingBackStack) override;
    void popToLastNonTwoFactorScreen() override;
    void close() override;
    void showWindow() override;

private:
    QPointer<TwoFactorWindow> window_;
    bool ownsWindow_;
};

// The window for a coordinator: the first two-factor window already open among the
// application's windows, else a new one. The coordinator becomes one of its data sources
// (building the screens), its navigation delegate and its presenting delegate.
std::shared_ptr<TwoFactorWindowController> makeTwoFactorWindowController(TwoFactorCoordinator& coordinator,
                                                                         std::shared_ptr<OrganizationIdStorage> organizationStore);

// A coordinator whose screens are these widgets.
std::shared_ptr<TwoFactorCoordinator> makeTwoFactorCoordinator(std::weak_ptr<TwoFactorCoordinatorDelegate> delegate,
                                                               TwoFactorCoordinator::Session session,
                                                               std::function<void()> onWindowCloseButtonPressed,
                                                               std::shared_ptr<OrganizationIdStorage> organizationStore);

// The widget of a two-factor screen (the coordinator's data-source role).
QWidget* makeTwoFactorViewController(const TwoFactorScreen& screen, TwoFactorAlertViewControllerDelegate* alertDelegate,
                                     const OrganizationIdStorage* organizationStore);

} // namespace velmora
