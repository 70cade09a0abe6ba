/*
 * Joins the coordinator's screen values to real widgets and a navigation window.
 * makeTwoFactorCoordinator hands the coordinator a window factory, which calls
 * makeTwoFactorWindowController with that coordinator. The host made there gets a screen maker
 * that goes through TwoFactorNavigationView::make and ends in makeTwoFactorViewController. The
 * organization store is shared along this chain, and becomes a raw pointer only where a screen is
 * built.
 */
#include "UI/Screens/2FA/TwoFactorWindowController.h"

#include "UI/Screens/2FA/Choose2FAMethodViewController.h"
#include "UI/Screens/2FA/EnterPhoneNumberViewController.h"
#include "UI/Screens/2FA/QRCodeViewController.h"
#include "UI/Screens/2FA/TwoFactorNavigationView.h"
#include "UI/Screens/2FA/RecoveryCodeInputViewController.h"
#include "UI/Screens/2FA/RecoveryCodesViewController.h"
#include "UI/Screens/2FA/SuggestTOTPAppViewController.h"
#include "UI/Screens/2FA/TwoFactorAlertViewController.h"
#include "UI/Screens/2FA/VerifyCodeViewController.h"
#include "UI/Screens/Onboarding/NavigationWindowView.h"

namespace velmora {

namespace screen = twofactorscreen;

// Returns a new widget without a parent, so the caller must place or delete it. The branch is
// chosen at compile time from the payload's type.
QWidget* makeTwoFactorViewController(const TwoFactorScreen& value, TwoFactorAlertViewControllerDelegate* alertDelegate,
                                     const OrganizationIdStorage* organizationStore) {
    return std::visit(
        [&](const auto& payload) -> QWidget* {
            using Payload = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Payload, screen::ChooseSetupMethod>) {
                return TwoFactorScreensFactory::makeChoose2FAMethodScreen(payload.title, payload.subtitle, payload.handler);
            } else if constexpr (std::is_same_v<Payload, screen::EnableSMS>) {
                return new EnterPhoneNumberViewController(payload.handler);
            } else if constexpr (std::is_same_v<Payload, screen::VerifyCode>) {
                return new VerifyCodeViewController(payload.adapter);
            } else if constexpr (std::is_same_v<Payload, screen::ShowRecoveryCodes>) {
                return new RecoveryCodesViewController(payload.method, std::make_unique<RecoveryCodesDataProvider>(payload.codesList),
                                                       payload.handler);
            } else if constexpr (std::is_same_v<Payload, screen::ShowAlert>) {
                auto* alert = new TwoFactorAlertViewController(payload.headlines, payload.primaryAction, payload.secondaryAction);
                // A raw pointer that the alert does not own. It is null when the coordinator was
                // already gone as the screen was made.
                alert->delegate = alertDelegate;
                return alert;
            } else if constexpr (std::is_same_v<Payload, screen::SuggestTOTPApp>) {
                return new SuggestTOTPAppViewController(payload.handler);
            } else if constexpr (std::is_same_v<Payload, screen::ScanQRCode>) {
                return new QRCodeViewController(std::make_unique<QRCodeDataProvider>(payload.activationKey, organizationStore),
                                                payload.onProceed);
            } else {
                // Takes whatever alternative is left. A new screen type without a branch of its
                // own lands here, and compiles only if it has authMethodData and handler too.
                return new RecoveryCodeInputViewController(payload.authMethodData, payload.handler);
            }
        },
        value);
}

std::shared_ptr<NavigationWindowTwoFactorHost> makeTwoFactorWindowController(
    TwoFactorCoordinator& coordinator, std::shared_ptr<OrganizationIdStorage> organizationStore,
    const NavigationWindowMaker& makeWindow) {
    auto window = NavigationWindow::existing();
    // makeWindow is used only when no window exists to share, and an empty one selects the default
    // maker.
    if (!window) window = makeWindow ? makeWindow() : NavigationWindowView::makeWindow();
    // Without a window there is no host, so callers must expect null.
    if (!window) return nullptr;
    // The lambda's copy of the shared pointer keeps the store alive as long as screens can still
    // be made, since the screens receive only its raw address.
    return std::make_shared<NavigationWindowTwoFactorHost>(
        window, coordinator, [organizationStore](const TwoFactorScreen& screen, std::weak_ptr<TwoFactorCoordinator> owner) {
            return TwoFactorNavigationView::make(screen, owner, organizationStore.get());
        });
}

std::shared_ptr<TwoFactorCoordinator> makeTwoFactorCoordinator(std::weak_ptr<TwoFactorCoordinatorDelegate> delegate,
                                                               TwoFactorCoordinator::Session session,
                                                               std::function<void()> onWindowCloseButtonPressed,
                                                               std::shared_ptr<OrganizationIdStorage> organizationStore,
                                                               NavigationWindowMaker makeWindow) {
    // The coordinator reaches the factory as an argument. Capturing a shared pointer to it instead
    // could make a cycle that keeps it alive for ever.
    return std::make_shared<TwoFactorCoordinator>(
        std::move(delegate), std::move(session), std::move(onWindowCloseButtonPressed),
        [organizationStore, makeWindow = std::move(makeWindow)](
            TwoFactorCoordinator& coordinator) -> std::shared_ptr<TwoFactorNavigationWindow> {
            return makeTwoFactorWindowController(coordinator, organizationStore, makeWindow);
        });
}

} // namespace velmora
