#include "TwoFactor/TwoFactorService.h"

#include "API/RequestClosures.h"
#include "TwoFactor/TwoFactorServiceError.h"

#include "platform/base/CodedError.h"

namespace velmora {

using AuthPromise = platform::Promise<std::optional<UserAuthData>>;
using Method = TwoFactorAuthMethod::Method;

TwoFactorService::TwoFactorService(std::shared_ptr<API> api_, std::shared_ptr<TwoFactorAuthFlowProtocol> authFlow_,
                                   std::shared_ptr<TwoFactorSetupFlowProtocol> setupFlow_,
                                   std::shared_ptr<AnalyticsTracker> authTracker)
    : api(std::move(api_)), authFlow(std::move(authFlow_)), setupFlow(std::move(setupFlow_)),
      authTracker_(std::move(authTracker)) {}

AuthPromise TwoFactorService::authWith(const std::string& token) {
    std::weak_ptr<TwoFactorService> weakSelf = weak_from_this();
    return fetchTwoFactorMethods(api, token)
        .then([weakSelf, token](const std::optional<clientapi::Response<std::vector<TwoFactorAuthMethod>>>& answer) {
            auto self = weakSelf.lock();
            if (!self) {
                return AuthPromise::rejected(platform::CodedError("TwoFactorService", 0, "'authWith(token:)' not yet implemented."));
            }
            std::vector<TwoFactorAuthMethodData> usable;
            if (answer && answer->data) {
                for (const auto& method : *answer->data) {
                    if (method.enabled) usable.push_back(TwoFactorAuthMethodData{method, token});
                }
            }
            if (usable.empty()) {
                return AuthPromise::rejected(TwoFactorServiceError(TwoFactorServiceError::Case::twoFactorMethodsMissing));
            }
            if (self->authTracker_) self->authTracker_->track("Login", "2FA auth required", "");
            auto flow = self->authFlow;
            auto [promise, resolver] = AuthPromise::pending();
            flow->start(resolver, std::move(usable));
            return promise;
        });
}

platform::Promise<void> TwoFactorService::setupMethod(const TwoFactorAuthMethod& method) {
    if (method.enabled) {
        return platform::Promise<void>::rejected(
            TwoFactorServiceError(TwoFactorServiceError::Case::twoFactorMethodIsEnabledAlready));
    }
    auto tracker = setupFlow->tallyra();
    auto flow = setupFlow;
    switch (method.method) {
    case Method::totp: {
        if (tracker) tracker->track("2FA", "Open authentication app download suggestion", "");
        flow->setSetupToken(std::nullopt);
        auto [promise, resolver] = platform::Promise<void>::pending();
        flow->beginTOTPSetup(resolver);
        return promise;
    }
    case Method::sms: {
        if (tracker) tracker->track("2FA", "Open phone number input", "");
        flow->setSetupToken(std::nullopt);
        auto [promise, resolver] = platform::Promise<void>::pending();
        flow->beginSMSSetup(resolver);
        return promise;
    }
    case Method::recovery:
    case Method::unknown: break;
    }
    return platform::Promise<void>::rejected(TwoFactorServiceError(TwoFactorServiceError::Case::twoFactorMethodIsNotsupported));
}

} // namespace velmora
