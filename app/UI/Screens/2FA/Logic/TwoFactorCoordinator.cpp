#include "UI/Screens/2FA/Logic/TwoFactorCoordinator.h"

#include "Auth/UserSessionManager.h"
#include "Core/LocalizedString.h"
#include "UI/Screens/2FA/Logic/VerifyAuthCodeAdapter.h"
#include "UI/Screens/2FA/Logic/VerifySetupSMSCodeAdapter.h"
#include "UI/Screens/2FA/Logic/VerifySetupTOTPCodeAdapter.h"

namespace velmora {

namespace screen = twofactorscreen;

TwoFactorCoordinator::Session TwoFactorCoordinator::Session::of(const std::shared_ptr<UserSessionManager>& manager) {
    std::weak_ptr<UserSessionManager> weak = manager;
    return Session{[weak] {
                       auto strong = weak.lock();
                       auto storage = strong ? strong->sessionUsersStorage() : nullptr;
                       return storage && storage->currentUser().has_value();
                   },
                   [manager] {
                       if (manager) manager->logout(false);
                   }};
}

TwoFactorCoordinator::TwoFactorCoordinator(std::weak_ptr<TwoFactorCoordinatorDelegate> delegate, Session session,
                                           std::function<void()> onWindowCloseButtonPressed, WindowProvider windowProvider)
    : delegate(std::move(delegate)), session(std::move(session)),
      onWindowCloseButtonPressed(std::move(onWindowCloseButtonPressed)), windowProvider_(std::move(windowProvider)) {}

void TwoFactorCoordinator::showWindow() {
    if (window) window->showWindow();
}

void TwoFactorCoordinator::makeWindow() {
    if (windowProvider_) window = windowProvider_(*this);
}

void TwoFactorCoordinator::push(TwoFactorScreen screen) {
    if (!window) makeWindow();
    // No window to be had: the screen is dropped and the flow's promise stays pending.
    if (!window) return;
    window->navigate(screen, false);
}

void TwoFactorCoordinator::showVerifyCode(const TwoFactorAuthMethodData& method,
                                          const std::optional<TwoFactorAuthMethodData>& alternate,
                                          std::shared_ptr<Auth2FAFlowCodeHandler> handler) {
    push(screen::VerifyCode{std::make_shared<VerifyAuthCodeAdapter>(method, alternate, handler)});
}

void TwoFactorCoordinator::showRecoveryCodeEntry(const TwoFactorAuthMethodData& method,
                                                 std::shared_ptr<Auth2FAFlowCodeHandler> handler) {
    push(screen::EnterRecoveryCode{method, std::move(handler)});
}

void TwoFactorCoordinator::popToLastNonTwoFactorScreen() {
    if (window) window->popToLastNonTwoFactorScreen();
}

screen::ChooseSetupMethod TwoFactorCoordinator::chooseSetupMethodScreen(bool forced,
                                                                      std::shared_ptr<Setup2FAChooseMethodHandler> handler) {
    return {localizedString(forced ? "setup_forced_2fa_select_method_title" : "setup_2fa_select_method_title"),
            localizedString(forced ? "setup_forced_2fa_select_method_subtitle" : "setup_2fa_select_method_subtitle"),
            std::move(handler)};
}

void TwoFactorCoordinator::showChooseMethod(bool forced, std::shared_ptr<Setup2FAChooseMethodHandler> handler) {
    push(chooseSetupMethodScreen(forced, std::move(handler)));
}

void TwoFactorCoordinator::showPhoneNumber(std::shared_ptr<Setup2FAPhoneNumberHandler> handler) {
    push(screen::EnableSMS{std::move(handler)});
}

void TwoFactorCoordinator::showVerifySMSSetup(const std::string& phoneNumber, std::shared_ptr<Setup2FASMSCodeHandler> handler) {
    push(screen::VerifyCode{std::make_shared<VerifySetupSMSCodeAdapter>(phoneNumber, handler)});
}

void TwoFactorCoordinator::showSuggestTOTPApp(std::shared_ptr<Setup2FASuggestTOTPAppHandler> handler) {
    push(screen::SuggestTOTPApp{std::move(handler)});
}

void TwoFactorCoordinator::showQRCode(const TwoFactorActivationKey& key, std::function<void()> proceed) {
    push(screen::ScanQRCode{key, std::move(proceed)});
}

void TwoFactorCoordinator::showVerifyTOTPSetup(const TwoFactorActivationKey& key,
                                               std::shared_ptr<Setup2FATOTPCodeHandler> handler) {
    push(screen::VerifyCode{std::make_shared<VerifySetupTOTPCodeAdapter>(key, handler)});
}

void TwoFactorCoordinator::showRecoveryCodes(const TwoFactorAuthMethod& method, const TwoFactorRecoveryCodesList& codes,
                                             std::shared_ptr<Setup2FARecoveryCodesHandler> handler) {
    push(screen::ShowRecoveryCodes{method.method, codes, std::move(handler)});
}

screen::ShowAlert TwoFactorCoordinator::disableMethodAlert(TwoFactorAuthMethod::Method method, bool lastMandatory,
                                                         std::function<void()> accept, std::function<void()> decline) {
    std::string subtitle;
    if (lastMandatory) {
        subtitle = localizedString("2fa_disable_last_mandatory_permission_subtitle");
    } else if (method == TwoFactorAuthMethod::Method::totp) {
        subtitle = localizedString("2fa_disable_totp_permission_subtitle");
    } else if (method == TwoFactorAuthMethod::Method::sms) {
        subtitle = localizedString("2fa_disable_sms_permission_subtitle");
    }
    return {{localizedString(lastMandatory ? "2fa_disable_last_mandatory_permission_title" : "2fa_disable_permission_title"),
             subtitle},
            {localizedString(lastMandatory ? "2fa_disable_last_mandatory_permission_accept_title"
                                           : "2fa_disable_permission_accept_title"),
             std::move(accept)},
            TwoFactorAlertAction{localizedString(lastMandatory ? "2fa_disable_last_mandatory_permission_decline_title"
                                                               : "2fa_disable_permission_decline_title"),
                                 std::move(decline)}};
}

void TwoFactorCoordinator::showDisableConfirmation(const TwoFactorAuthMethod& method, bool isLastMandatoryMethod,
                                                   std::function<void()> accept, std::function<void()> decline) {
    push(disableMethodAlert(method.method, isLastMandatoryMethod, std::move(accept), std::move(decline)));
}

void TwoFactorCoordinator::closeWindow() {
    // The window's closing tells the delegate, which may release this coordinator.
    auto keepAlive = weak_from_this().lock();
    if (window) window->close();
    if (auto strong = delegate.lock()) strong->twoFactorCoordinatorDidFinish();
}

void TwoFactorCoordinator::closeWindowAndSignOut() {
    auto keepAlive = weak_from_this().lock();
    closeWindow();
    if (session.logoutInitiatedByApp) session.logoutInitiatedByApp();
}

void TwoFactorCoordinator::navigationWindowDidClose(bool isButtonAction) {
    if (auto strong = delegate.lock()) strong->twoFactorCoordinatorDidFinish();
    if (isButtonAction && onWindowCloseButtonPressed) onWindowCloseButtonPressed();
}

bool TwoFactorCoordinator::keepsWindowAboveOthers() const { return session.hasStoredUser && session.hasStoredUser(); }

void TwoFactorCoordinator::twoFactorAlertDidRequestClose() {
    // The pressed button's handler runs after this, on the alert this coordinator built.
    auto keepAlive = weak_from_this().lock();
    if (window) window->close();
}

} // namespace velmora
