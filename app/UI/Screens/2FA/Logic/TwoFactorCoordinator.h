#pragma once

#include "TwoFactor/Auth2FAFlowUIPresenter.h"
#include "TwoFactor/Setup2FAFlowUIPresenter.h"
#include "UI/Screens/2FA/Logic/TwoFactorAlert.h"
#include "UI/Screens/2FA/Logic/TwoFactorNavigationWindow.h"

#include <functional>
#include <memory>

namespace velmora {

class UserSessionManager;

class TwoFactorCoordinatorDelegate {
public:
    virtual ~TwoFactorCoordinatorDelegate() = default;
    // The window closed or a flow closed it (a flow's closeWindow calls it a second time).
    virtual void twoFactorCoordinatorDidFinish() = 0;
};

// The presenter of both two-factor flows: each request of a flow becomes a screen of the
// two-factor navigation window, which it borrows (the onboarding's during sign-in) or
// makes on the first screen. It tells its delegate when the window closes.
class TwoFactorCoordinator : public Auth2FAFlowUIPresenter,
                             public Setup2FAFlowUIPresenter,
                             public TwoFactorNavigationWindowDelegate,
                             public TwoFactorAlertViewControllerDelegate,
                             public std::enable_shared_from_this<TwoFactorCoordinator> {
public:
    // What the coordinator needs of the session: whether a member is stored (the window
    // then floats) and the sign-out at the end of a first set-up.
    struct Session {
        std::function<bool()> hasStoredUser;
        std::function<void()> logoutInitiatedByApp;
        static Session of(const std::shared_ptr<UserSessionManager>& userSessionManager);
    };
    // Finds or makes the window for the coordinator and registers the coordinator with it
    // (screens, closing, level); none when no window can be had.
    using WindowProvider = std::function<std::shared_ptr<TwoFactorNavigationWindow>(TwoFactorCoordinator&)>;

    TwoFactorCoordinator(std::weak_ptr<TwoFactorCoordinatorDelegate> delegate, Session session,
                         std::function<void()> onWindowCloseButtonPressed, WindowProvider windowProvider);

    std::weak_ptr<TwoFactorCoordinatorDelegate> delegate;
    const Session session;
    std::function<void()> onWindowCloseButtonPressed;
    std::shared_ptr<TwoFactorNavigationWindow> window;

    // Brings the window forward; nothing before the first screen.
    void showWindow();
    void makeWindow();

    // Sign-in flow.
    void showVerifyCode(const TwoFactorAuthMethodData& method, const std::optional<TwoFactorAuthMethodData>& alternate,
                        std::shared_ptr<Auth2FAFlowCodeHandler> handler) override;
    void showRecoveryCodeEntry(const TwoFactorAuthMethodData& method, std::shared_ptr<Auth2FAFlowCodeHandler> handler) override;
    void popToLastNonTwoFactorScreen() override;

    // Set-up flow.
    void showChooseMethod(bool forced, std::shared_ptr<Setup2FAChooseMethodHandler> handler) override;
    void showPhoneNumber(std::shared_ptr<Setup2FAPhoneNumberHandler> handler) override;
    void showVerifySMSSetup(const std::string& phoneNumber, std::shared_ptr<Setup2FASMSCodeHandler> handler) override;
    void showSuggestTOTPApp(std::shared_ptr<Setup2FASuggestTOTPAppHandler> handler) override;
    void showQRCode(const TwoFactorActivationKey& key, std::function<void()> proceed) override;
    void showVerifyTOTPSetup(const TwoFactorActivationKey& key, std::shared_ptr<Setup2FATOTPCodeHandler> handler) override;
    void showRecoveryCodes(const TwoFactorAuthMethod& method, const TwoFactorRecoveryCodesList& codes,
                           std::shared_ptr<Setup2FARecoveryCodesHandler> handler) override;
    void showDisableConfirmation(const TwoFactorAuthMethod& method, bool isLastMandatoryMethod,
                                 std::function<void()> accept, std::function<void()> decline) override;
    void closeWindow() override;
    void closeWindowAndSignOut() override;

    // Window roles.
    void navigationWindowDidClose(bool isButtonAction) override;
    bool keepsWindowAboveOthers() const override;
    void twoFactorAlertDidRequestClose() override;

    // The texts, looked up when asked: the forced set-up or the last mandatory method
    // takes its own wording.
    static twofactorscreen::ChooseSetupMethod chooseSetupMethodScreen(bool forced,
                                                                      std::shared_ptr<Setup2FAChooseMethodHandler> handler);
    static twofactorscreen::ShowAlert disableMethodAlert(TwoFactorAuthMethod::Method method, bool isLastMandatoryMethod,
                                                         std::function<void()> accept, std::function<void()> decline);

private:
    void push(TwoFactorScreen screen);

    WindowProvider windowProvider_;
};

} // namespace velmora
