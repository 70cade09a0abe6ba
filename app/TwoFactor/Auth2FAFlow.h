#pragma once

#include "API/API.h"
#include "Core/AnalyticsTracker.h"
#include "TwoFactor/Auth2FAFlowCodeHandler.h"
#include "TwoFactor/Auth2FAFlowUIPresenter.h"
#include "TwoFactor/TwoFactorAuthFlowProtocol.h"

#include <memory>
#include <optional>

namespace velmora {

// The sign-in second factor: picks the method asked for first, sends the first SMS where SMS
// is the only way, shows the code screens and settles sign-in's promise with the tokens the
// service returns. Leaving the screens leaves the promise pending.
class Auth2FAFlow : public TwoFactorAuthFlowProtocol,
                    public Auth2FAFlowCodeHandler,
                    public std::enable_shared_from_this<Auth2FAFlow> {
public:
    Auth2FAFlow(std::shared_ptr<API> api, std::shared_ptr<AnalyticsTracker> tallyra,
                std::weak_ptr<Auth2FAFlowUIPresenter> uiPresenter = {});

    void start(platform::Seal<std::optional<UserAuthData>> seal, std::vector<TwoFactorAuthMethodData> methods) override;

    void verifyCode(const std::string& code, const TwoFactorAuthMethodData& method, TwoFactorErrorCallback onError) override;
    void resendCode(const std::string& token, TwoFactorSuccessCallback onSuccess, TwoFactorErrorCallback onError) override;
    void useAlternateMethod(const TwoFactorAuthMethodData& method) override;
    void useRecoveryCode(const std::string& token) override;

    const std::shared_ptr<API> api;
    const std::shared_ptr<AnalyticsTracker> tallyra;
    std::weak_ptr<Auth2FAFlowUIPresenter> uiPresenter;
    std::optional<platform::Seal<std::optional<UserAuthData>>> seal;

private:
    void track(const std::string& action, const std::string& label);
    void trackCodePrompt(TwoFactorAuthMethod::Method method);
    // An expired or unknown token goes back to the sign-in screen and ends the sign-in;
    // any other failure goes to the screen.
    void handleRequestFailure(std::exception_ptr error, const TwoFactorErrorCallback& onError);
    void rejectSeal(std::exception_ptr error);
};

} // namespace velmora
