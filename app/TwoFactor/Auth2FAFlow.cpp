#include "TwoFactor/Auth2FAFlow.h"

#include "API/RequestClosures.h"
#include "Core/TallyraTwoFactorAction.h"
#include "TwoFactor/TwoFactorServiceError.h"

namespace velmora {

using Method = TwoFactorAuthMethod::Method;

namespace {
const char* const category = "2FA";
const char* const codePromptAction = "Open login with 2FA code prompt";
const char* const loginAction = "Login with 2FA";
} // namespace

Auth2FAFlow::Auth2FAFlow(std::shared_ptr<API> api_, std::shared_ptr<AnalyticsTracker> tallyra_,
                         std::weak_ptr<Auth2FAFlowUIPresenter> uiPresenter_)
    : api(std::move(api_)), tallyra(std::move(tallyra_)), uiPresenter(std::move(uiPresenter_)) {}

void Auth2FAFlow::track(const std::string& action, const std::string& label) {
    if (tallyra) tallyra->track(category, action, label);
}

void Auth2FAFlow::trackCodePrompt(Method method) {
    track(codePromptAction,
          twoFactorActionEventText(TallyraTwoFactorAction::openLoginCodePrompt, TwoFactorAuthMethod::rawValue(method)));
}

void Auth2FAFlow::rejectSeal(std::exception_ptr error) {
    if (!seal) return;
    auto pending = *seal;
    seal.reset();
    pending.reject(std::move(error));
}

void Auth2FAFlow::start(platform::Seal<std::optional<UserAuthData>> resolver, std::vector<TwoFactorAuthMethodData> methods) {
    seal = resolver;
    std::optional<TwoFactorAuthMethodData> sms;
    std::optional<TwoFactorAuthMethodData> totp;
    for (const auto& candidate : methods) {
        if (candidate.method.method == Method::sms && !sms) sms = candidate;
        if (candidate.method.method == Method::totp && !totp) totp = candidate;
    }
    if (totp) {
        trackCodePrompt(Method::totp);
        if (auto presenter = uiPresenter.lock()) presenter->showVerifyCode(*totp, sms, shared_from_this());
        return;
    }
    if (sms) {
        std::weak_ptr<Auth2FAFlow> weakSelf = weak_from_this();
        sendTwoFactorSMS(api, sms->token)
            .done([weakSelf, method = *sms] {
                auto self = weakSelf.lock();
                if (!self) return;
                self->trackCodePrompt(Method::sms);
                if (auto presenter = self->uiPresenter.lock()) presenter->showVerifyCode(method, std::nullopt, self);
            })
            .catchError([weakSelf](std::exception_ptr error) {
                if (auto self = weakSelf.lock()) self->rejectSeal(error);
            });
        return;
    }
    rejectSeal(std::make_exception_ptr(TwoFactorServiceError(TwoFactorServiceError::Case::twoFactorMethodsMissing)));
}

void Auth2FAFlow::handleRequestFailure(std::exception_ptr error, const TwoFactorErrorCallback& onError) {
    if (isInvalidMultiFactorTokenError(error)) {
        if (auto presenter = uiPresenter.lock()) presenter->popToLastNonTwoFactorScreen();
        rejectSeal(error);
        return;
    }
    if (onError) onError(error);
}

void Auth2FAFlow::verifyCode(const std::string& code, const TwoFactorAuthMethodData& method, TwoFactorErrorCallback onError) {
    std::weak_ptr<Auth2FAFlow> weakSelf = weak_from_this();
    auto word = method.method.rawValue();
    verifyTwoFactorCode(api, method.token, code, word)
        .done([weakSelf, word](const std::optional<clientapi::Response<UserAuthData>>& answer) {
            auto self = weakSelf.lock();
            if (!self) return;
            self->track(loginAction, twoFactorActionEventText(TallyraTwoFactorAction::codeVerificationSuccessful, word));
            std::optional<UserAuthData> data;
            if (answer) data = answer->data;
            if (!self->seal) return;
            auto pending = *self->seal;
            self->seal.reset();
            pending.fulfill(std::move(data));
        })
        .catchError([weakSelf, word, onError](std::exception_ptr error) {
            auto self = weakSelf.lock();
            if (!self) return;
            self->track(loginAction, twoFactorActionEventText(TallyraTwoFactorAction::codeVerificationUnsuccessful, word));
            self->handleRequestFailure(error, onError);
        });
}

void Auth2FAFlow::resendCode(const std::string& token, TwoFactorSuccessCallback onSuccess, TwoFactorErrorCallback onError) {
    std::weak_ptr<Auth2FAFlow> weakSelf = weak_from_this();
    sendTwoFactorSMS(api, token)
        .done([weakSelf, onSuccess] {
            if (!weakSelf.lock()) return;
            if (onSuccess) onSuccess();
        })
        .catchError([weakSelf, onError](std::exception_ptr error) {
            if (auto self = weakSelf.lock()) self->handleRequestFailure(error, onError);
        });
}

void Auth2FAFlow::useAlternateMethod(const TwoFactorAuthMethodData& method) {
    if (method.method.method != Method::sms) {
        rejectSeal(std::make_exception_ptr(TwoFactorServiceError(TwoFactorServiceError::Case::twoFactorMethodIsNotsupported)));
        return;
    }
    resendCode(method.token, nullptr, nullptr);
    if (auto presenter = uiPresenter.lock()) presenter->showVerifyCode(method, std::nullopt, shared_from_this());
    trackCodePrompt(Method::sms);
}

void Auth2FAFlow::useRecoveryCode(const std::string& token) {
    TwoFactorAuthMethodData recovery{TwoFactorAuthMethod(Method::recovery, false, std::nullopt), token};
    if (auto presenter = uiPresenter.lock()) presenter->showRecoveryCodeEntry(recovery, shared_from_this());
    trackCodePrompt(Method::recovery);
}

} // namespace velmora
