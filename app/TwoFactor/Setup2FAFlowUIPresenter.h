#pragma once

#include "TwoFactor/Setup2FAChooseMethodHandler.h"
#include "TwoFactor/Setup2FAPhoneNumberHandler.h"
#include "TwoFactor/Setup2FARecoveryCodesHandler.h"
#include "TwoFactor/Setup2FASMSCodeHandler.h"
#include "TwoFactor/Setup2FASuggestTOTPAppHandler.h"
#include "TwoFactor/Setup2FATOTPCodeHandler.h"
#include "Models/TwoFactorAuthMethod.h"
#include "Models/TwoFactorRecoveryCodesList.h"

#include <functional>
#include <memory>

namespace velmora {

// Shows the set-up flow's screens in the two-factor window.
class Setup2FAFlowUIPresenter {
public:
    virtual ~Setup2FAFlowUIPresenter() = default;
    virtual void showChooseMethod(bool forced, std::shared_ptr<Setup2FAChooseMethodHandler> handler) = 0;
    virtual void showPhoneNumber(std::shared_ptr<Setup2FAPhoneNumberHandler> handler) = 0;
    virtual void showVerifySMSSetup(const std::string& phoneNumber, std::shared_ptr<Setup2FASMSCodeHandler> handler) = 0;
    virtual void showSuggestTOTPApp(std::shared_ptr<Setup2FASuggestTOTPAppHandler> handler) = 0;
    virtual void showQRCode(const TwoFactorActivationKey& key, std::function<void()> proceed) = 0;
    virtual void showVerifyTOTPSetup(const TwoFactorActivationKey& key, std::shared_ptr<Setup2FATOTPCodeHandler> handler) = 0;
    virtual void showRecoveryCodes(const TwoFactorAuthMethod& method, const TwoFactorRecoveryCodesList& codes,
                                   std::shared_ptr<Setup2FARecoveryCodesHandler> handler) = 0;
    // The removal confirmation; the wording depends on whether it is the last mandatory method.
    virtual void showDisableConfirmation(const TwoFactorAuthMethod& method, bool isLastMandatoryMethod,
                                         std::function<void()> accept, std::function<void()> decline) = 0;
    // Closes the window and tells the coordinator's delegate.
    virtual void closeWindow() = 0;
    // The same, then signs the member out (initiated by the application).
    virtual void closeWindowAndSignOut() = 0;
    virtual void popToLastNonTwoFactorScreen() = 0;
};

} // namespace velmora
