#pragma once

#include "TwoFactor/Auth2FAFlowCodeHandler.h"
#include "TwoFactor/Setup2FAChooseMethodHandler.h"
#include "TwoFactor/Setup2FAPhoneNumberHandler.h"
#include "TwoFactor/Setup2FARecoveryCodesHandler.h"
#include "TwoFactor/Setup2FASuggestTOTPAppHandler.h"
#include "Models/TwoFactorActivationKey.h"
#include "TwoFactor/TwoFactorAuthMethodData.h"
#include "Models/TwoFactorRecoveryCodesList.h"
#include "UI/Screens/2FA/Logic/TwoFactorAlert.h"
#include "UI/Screens/2FA/Logic/VerifyCodeAdapter.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace velmora {

// The two-factor screens of the navigation window and what each carries. The payloads
// hold their handlers strongly: the window's screen entries keep the flows alive.
namespace twofactorscreen {

struct ChooseSetupMethod {
    std::string title;
    std::string subtitle;
    std::shared_ptr<Setup2FAChooseMethodHandler> handler;
};
struct EnableSMS {
    std::shared_ptr<Setup2FAPhoneNumberHandler> handler;
};
struct VerifyCode {
    std::shared_ptr<VerifyCodeAdapter> adapter;
};
struct ShowRecoveryCodes {
    TwoFactorAuthMethod::Method method;
    TwoFactorRecoveryCodesList codesList;
    std::shared_ptr<Setup2FARecoveryCodesHandler> handler;
};
struct ShowAlert {
    TwoFactorAlertHeadlines headlines;
    TwoFactorAlertAction primaryAction;
    std::optional<TwoFactorAlertAction> secondaryAction;
};
struct SuggestTOTPApp {
    std::shared_ptr<Setup2FASuggestTOTPAppHandler> handler;
};
struct ScanQRCode {
    TwoFactorActivationKey activationKey;
    std::function<void()> onProceed;
};
struct EnterRecoveryCode {
    TwoFactorAuthMethodData authMethodData;
    std::shared_ptr<Auth2FAFlowCodeHandler> handler;
};

} // namespace twofactorscreen

// In the order of the navigation window's two-factor cases (chooseSetupMethod … enterRecoveryCode).
using TwoFactorScreen =
    std::variant<twofactorscreen::ChooseSetupMethod, twofactorscreen::EnableSMS, twofactorscreen::VerifyCode,
                 twofactorscreen::ShowRecoveryCodes, twofactorscreen::ShowAlert, twofactorscreen::SuggestTOTPApp,
                 twofactorscreen::ScanQRCode, twofactorscreen::EnterRecoveryCode>;

// The case name ("verifyCode", …), for logs and tests.
const char* twoFactorScreenName(const TwoFactorScreen& screen);

} // namespace velmora
