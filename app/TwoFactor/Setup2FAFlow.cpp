#include "TwoFactor/Setup2FAFlow.h"

#include "API/RequestClosures.h"
#include "Core/NotificationNames.h"
#include "Core/TallyraTwoFactorAction.h"
#include "Models/OrganizationSettingLookups.h"
#include "TwoFactor/TwoFactorServiceError.h"

#include "platform/concurrency/NotificationCenter.h"

namespace velmora {

using Method = TwoFactorAuthMethod::Method;
using RemovalSeal = platform::Seal<std::optional<TwoFactorSetupToken>>;

namespace {
const char* const category = "2FA";
std::exception_ptr flowError(TwoFactorServiceError::Case kind) { return std::make_exception_ptr(TwoFactorServiceError(kind)); }
} // namespace

Setup2FAFlow::Setup2FAFlow(std::shared_ptr<API> api_, std::shared_ptr<AppSettings> appSettings_,
                           std::shared_ptr<OrganizationSettingsRepository> organizationSettingsRepository_,
                           std::shared_ptr<TwoFactorConfigurationRepository> twoFactorConfigurationRepository_,
                           std::shared_ptr<AnalyticsTracker> tallyra, std::weak_ptr<Setup2FAFlowUIPresenter> uiPresenter_)
    : api(std::move(api_)), appSettings(std::move(appSettings_)),
      organizationSettingsRepository(std::move(organizationSettingsRepository_)),
      twoFactorConfigurationRepository(std::move(twoFactorConfigurationRepository_)), uiPresenter(std::move(uiPresenter_)),
      tallyra_(std::move(tallyra)) {}

Setup2FAFlow::~Setup2FAFlow() {
    if (seal) seal->reject(flowError(TwoFactorServiceError::Case::twoFactorFlowCanceled));
}

void Setup2FAFlow::track(const std::string& action, const std::string& label) {
    if (tallyra_) tallyra_->track(category, action, label);
}

void Setup2FAFlow::beginSetup(platform::Seal<void> resolver, bool forced) {
    seal = resolver;
    if (auto presenter = uiPresenter.lock()) presenter->showChooseMethod(forced, shared_from_this());
}

void Setup2FAFlow::beginSMSSetup(platform::Seal<void> resolver) {
    seal = resolver;
    if (auto presenter = uiPresenter.lock()) presenter->showPhoneNumber(shared_from_this());
}

void Setup2FAFlow::beginTOTPSetup(platform::Seal<void> resolver) {
    seal = resolver;
    if (auto presenter = uiPresenter.lock()) presenter->showSuggestTOTPApp(shared_from_this());
}

void Setup2FAFlow::chooseTOTPMethod() {
    track("Open authentication app download suggestion");
    if (auto presenter = uiPresenter.lock()) presenter->showSuggestTOTPApp(shared_from_this());
}

void Setup2FAFlow::chooseSMSMethod() {
    track("Open phone number input");
    if (auto presenter = uiPresenter.lock()) presenter->showPhoneNumber(shared_from_this());
}

void Setup2FAFlow::handleRequestFailure(std::exception_ptr error, const TwoFactorErrorCallback& onError) {
    if (isInvalidMultiFactorTokenError(error)) {
        if (auto presenter = uiPresenter.lock()) presenter->popToLastNonTwoFactorScreen();
        auto pending = seal;
        seal.reset();
        setupToken_.reset();
        if (pending) pending->reject(error);
        return;
    }
    if (onError) onError(error);
}

void Setup2FAFlow::sendVerificationCode(const std::string& phoneNumber, TwoFactorErrorCallback onError) {
    std::weak_ptr<Setup2FAFlow> weakSelf = weak_from_this();
    enableTwoFactorSMSMethod(api, setupToken_, phoneNumber)
        .done([weakSelf, phoneNumber] {
            auto self = weakSelf.lock();
            if (!self) return;
            self->track("Open phone number verification");
            if (auto presenter = self->uiPresenter.lock()) presenter->showVerifySMSSetup(phoneNumber, self);
        })
        .catchError([weakSelf, onError](std::exception_ptr error) {
            if (auto self = weakSelf.lock()) self->handleRequestFailure(error, onError);
        });
}

void Setup2FAFlow::resendSMSCode(const std::string& phoneNumber, TwoFactorSuccessCallback onSuccess,
                                 TwoFactorErrorCallback onError) {
    std::weak_ptr<Setup2FAFlow> weakSelf = weak_from_this();
    enableTwoFactorSMSMethod(api, setupToken_, phoneNumber)
        .done([weakSelf, onSuccess] {
            if (!weakSelf.lock()) return;
            if (onSuccess) onSuccess();
        })
        .catchError([weakSelf, onError](std::exception_ptr error) {
            if (auto self = weakSelf.lock()) self->handleRequestFailure(error, onError);
        });
}

void Setup2FAFlow::verifySMSCode(const std::string& code, TwoFactorErrorCallback onError) {
    activate(Method::sms, std::nullopt, code, std::move(onError));
}

void Setup2FAFlow::fetchActivationKey(TwoFactorSuccessCallback onSuccess, TwoFactorErrorCallback onError) {
    std::weak_ptr<Setup2FAFlow> weakSelf = weak_from_this();
    fetchTwoFactorActivationKey(api, setupToken_, TwoFactorAuthMethod::rawValue(Method::totp))
        .done([weakSelf, onSuccess, onError](const std::optional<clientapi::Response<TwoFactorActivationKey>>& answer) {
            auto self = weakSelf.lock();
            if (!self) return;
            if (!answer || !answer->data) {
                self->handleRequestFailure(flowError(TwoFactorServiceError::Case::twoFactorActivationKeyMissing), onError);
                return;
            }
            auto key = *answer->data;
            if (onSuccess) onSuccess();
            self->track("Show QR code");
            if (auto presenter = self->uiPresenter.lock()) {
                presenter->showQRCode(key, [weakSelf, key] {
                    if (auto flow = weakSelf.lock()) flow->proceedToTOTPVerification(key);
                });
            }
        })
        .catchError([weakSelf, onError](std::exception_ptr error) {
            if (auto self = weakSelf.lock()) self->handleRequestFailure(error, onError);
        });
}

void Setup2FAFlow::proceedToTOTPVerification(const TwoFactorActivationKey& key) {
    track("Open authentication app verification");
    if (auto presenter = uiPresenter.lock()) presenter->showVerifyTOTPSetup(key, shared_from_this());
}

void Setup2FAFlow::verifyTOTPCode(const std::string& code, const TwoFactorActivationKey& key, TwoFactorErrorCallback onError) {
    activate(Method::totp, key.token, code, std::move(onError));
}

void Setup2FAFlow::activate(Method method, std::optional<std::string> activationToken, const std::string& code,
                            TwoFactorErrorCallback onError) {
    std::weak_ptr<Setup2FAFlow> weakSelf = weak_from_this();
    auto word = TwoFactorAuthMethod::rawValue(method);
    activateTwoFactorMethod(api, setupToken_, word, activationToken, code)
        .done([weakSelf, method, word](const std::optional<clientapi::Response<TwoFactorRecoveryCodesList>>& answer) {
            auto self = weakSelf.lock();
            if (!self) return;
            self->track("Enable 2FA", twoFactorActionEventText(TallyraTwoFactorAction::codeVerificationSuccessful, word));
            std::optional<TwoFactorRecoveryCodesList> codes;
            if (answer) codes = answer->data;
            self->finishSetup(method, codes);
        })
        .catchError([weakSelf, word, onError](std::exception_ptr error) {
            auto self = weakSelf.lock();
            if (!self) return;
            self->track("Enable 2FA", twoFactorActionEventText(TallyraTwoFactorAction::codeVerificationUnsuccessful, word));
            self->handleRequestFailure(error, onError);
        });
}

void Setup2FAFlow::finishSetup(Method method, const std::optional<TwoFactorRecoveryCodesList>& codes) {
    if (codes && !codes->codes.empty()) {
        if (appSettings) appSettings->setSuggestToSetupAlternative2FAMethod(true);
        track("Show recovery codes");
        if (auto presenter = uiPresenter.lock()) {
            presenter->showRecoveryCodes(TwoFactorAuthMethod(method, true, std::nullopt), *codes, shared_from_this());
        }
        return;
    }
    // A further method: no new codes, nothing more to show. The set-up is done, so its
    // promise is fulfilled too; a forced set-up at sign-in would otherwise never finish.
    if (auto presenter = uiPresenter.lock()) presenter->closeWindow();
    platform::NotificationCenter::defaultCenter().post(NotificationName::twoFactorAlternativeMethodDidSetup);
    auto pending = seal;
    seal.reset();
    setupToken_.reset();
    if (pending) pending->fulfill();
}

void Setup2FAFlow::completeSetup() {
    if (auto presenter = uiPresenter.lock()) presenter->closeWindowAndSignOut();
    auto pending = seal;
    seal.reset();
    setupToken_.reset();
    if (pending) pending->fulfill();
}

bool Setup2FAFlow::isLastMandatoryMethod() const {
    auto methods = twoFactorConfigurationRepository ? twoFactorConfigurationRepository->authMethods() : std::nullopt;
    if (!methods) return false;
    auto enabled = std::count_if(methods->begin(), methods->end(), [](const TwoFactorAuthMethod& m) { return m.enabled; });
    if (!organizationSettingsRepository) return false;
    auto settings = organizationSettingsRepository->organizationSettings();
    if (settings.empty()) return false;
    return enabled == 1 && isTwoFactorAuthForced(settings);
}

void Setup2FAFlow::disableMethod(RemovalSeal resolver, TwoFactorAuthMethod method) {
    bool lastMandatory = isLastMandatoryMethod();
    auto presenter = uiPresenter.lock();
    if (!presenter) return;
    std::weak_ptr<Setup2FAFlow> weakSelf = weak_from_this();
    presenter->showDisableConfirmation(
        method, lastMandatory,
        [weakSelf, method, lastMandatory, resolver] {
            if (auto self = weakSelf.lock()) self->confirmDisable(method, lastMandatory, resolver);
        },
        [weakSelf, resolver] {
            if (auto self = weakSelf.lock()) {
                self->cancelDisable(resolver);
            } else {
                resolver.reject(flowError(TwoFactorServiceError::Case::twoFactorMethodDeletionCanceled));
            }
        });
}

void Setup2FAFlow::confirmDisable(const TwoFactorAuthMethod& method, bool lastMandatory, RemovalSeal resolver) {
    auto word = method.rawValue();
    track("Disable 2FA", twoFactorActionEventText(TallyraTwoFactorAction::disableMethod, word));
    std::weak_ptr<Setup2FAFlow> weakSelf = weak_from_this();
    removeTwoFactorMethod(api, word)
        .done([weakSelf, lastMandatory, resolver](const std::optional<clientapi::Response<TwoFactorSetupToken>>& answer) {
            std::optional<TwoFactorSetupToken> token;
            if (lastMandatory && answer) token = answer->data;
            resolver.fulfill(std::move(token));
            if (auto self = weakSelf.lock()) {
                self->seal.reset();
                self->setupToken_.reset();
            }
        })
        .catchError([resolver](std::exception_ptr error) { resolver.reject(error); });
}

void Setup2FAFlow::cancelDisable(RemovalSeal resolver) {
    resolver.reject(flowError(TwoFactorServiceError::Case::twoFactorMethodDeletionCanceled));
    seal.reset();
    setupToken_.reset();
}

} // namespace velmora
