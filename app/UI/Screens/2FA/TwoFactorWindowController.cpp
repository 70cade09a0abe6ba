#include "UI/Screens/2FA/TwoFactorWindowController.h"

#include "UI/Screens/2FA/Choose2FAMethodViewController.h"
#include "UI/Screens/2FA/EnterPhoneNumberViewController.h"
#include "UI/Screens/2FA/Logic/NavigationWindowTwoFactorHost.h"
#include "UI/Screens/2FA/QRCodeViewController.h"
#include "UI/Screens/2FA/TwoFactorNavigationView.h"
#include "UI/Screens/2FA/RecoveryCodeInputViewController.h"
#include "UI/Screens/2FA/RecoveryCodesViewController.h"
#include "UI/Screens/2FA/SuggestTOTPAppViewController.h"
#include "UI/Screens/2FA/TwoFactorAlertViewController.h"
#include "UI/Screens/2FA/VerifyCodeViewController.h"

#include <QApplication>

namespace velmora {

namespace screen = twofactorscreen;

TwoFactorWindowController::TwoFactorWindowController(TwoFactorWindow* window, bool ownsWindow)
    : window_(window), ownsWindow_(ownsWindow) {}

TwoFactorWindowController::~TwoFactorWindowController() {
    if (ownsWindow_ && window_) window_->deleteLater();
}

void TwoFactorWindowController::navigate(const TwoFactorScreen& screen, bool clearingBackStack) {
    if (window_) window_->navigate(screen, clearingBackStack);
}
void TwoFactorWindowController::popToLastNonTwoFactorScreen() {
    if (window_) window_->popToLastNonTwoFactorScreen();
}
void TwoFactorWindowController::close() {
    if (window_) window_->closeWindow();
}
void TwoFactorWindowController::showWindow() {
    if (window_) window_->showWindow();
}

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
                alert->delegate = alertDelegate;
                return alert;
            } else if constexpr (std::is_same_v<Payload, screen::SuggestTOTPApp>) {
                return new SuggestTOTPAppViewController(payload.handler);
            } else if constexpr (std::is_same_v<Payload, screen::ScanQRCode>) {
                return new QRCodeViewController(std::make_unique<QRCodeDataProvider>(payload.activationKey, organizationStore),
                                                payload.onProceed);
            } else {
                return new RecoveryCodeInputViewController(payload.authMethodData, payload.handler);
            }
        },
        value);
}

std::shared_ptr<TwoFactorWindowController> makeTwoFactorWindowController(TwoFactorCoordinator& coordinator,
                                                                         std::shared_ptr<OrganizationIdStorage> organizationStore) {
    TwoFactorWindow* found = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = dynamic_cast<TwoFactorWindow*>(widget)) {
            found = window;
            break;
        }
    }
    auto* window = found ? found : new TwoFactorWindow;
    auto controller = std::make_shared<TwoFactorWindowController>(window, found == nullptr);
    std::weak_ptr<TwoFactorCoordinator> weak = coordinator.weak_from_this();
    window->addDataSource([weak, organizationStore](const TwoFactorScreen& screen) -> QWidget* {
        auto strong = weak.lock();
        if (!strong) return nullptr;
        return makeTwoFactorViewController(screen, strong.get(), organizationStore.get());
    });
    window->addNavigationDelegate(weak);
    window->presentingDelegate = weak;
    return controller;
}

std::shared_ptr<TwoFactorCoordinator> makeTwoFactorCoordinator(std::weak_ptr<TwoFactorCoordinatorDelegate> delegate,
                                                               TwoFactorCoordinator::Session session,
                                                               std::function<void()> onWindowCloseButtonPressed,
                                                               std::shared_ptr<OrganizationIdStorage> organizationStore) {
    return std::make_shared<TwoFactorCoordinator>(
        std::move(delegate), std::move(session), std::move(onWindowCloseButtonPressed),
        [organizationStore](TwoFactorCoordinator& coordinator) -> std::shared_ptr<TwoFactorNavigationWindow> {
            // During sign-in the onboarding's navigation window is open: the screens go there,
            // so that the way back leads to the sign-in screen.
            if (auto onboarding = NavigationWindow::existing()) {
                return std::make_shared<NavigationWindowTwoFactorHost>(
                    onboarding, coordinator,
                    [organizationStore](const TwoFactorScreen& screen, std::weak_ptr<TwoFactorCoordinator> owner) {
                        return TwoFactorNavigationView::make(screen, owner, organizationStore.get());
                    });
            }
            return makeTwoFactorWindowController(coordinator, organizationStore);
        });
}

} // namespace velmora
