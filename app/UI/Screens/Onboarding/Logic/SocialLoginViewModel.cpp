#include "UI/Screens/Onboarding/Logic/SocialLoginViewModel.h"

#include "Auth/AuthenticatorError.h"
#include "UI/Screens/Onboarding/Logic/AuthMethodPresentation.h"
#include "UI/Screens/Onboarding/Logic/SignInErrorText.h"

namespace velmora {

SocialLoginViewModel::SocialLoginViewModel(AuthMethod method, bool forceLogin, WebSignIn webSignIn,
                                           std::function<void()> cancel, std::shared_ptr<AnalyticsTracker> analytics)
    : method_(method), forceLogin_(forceLogin), webSignIn_(std::move(webSignIn)), cancel_(std::move(cancel)),
      analytics_(std::move(analytics)) {}

void SocialLoginViewModel::changed() {
    if (onChange) onChange();
}

void SocialLoginViewModel::viewDidLoad() {
    if (forceLogin_) startSignIn();
}

void SocialLoginViewModel::cancelLogin() {
    if (cancel_) cancel_();
}

void SocialLoginViewModel::applicationDidBecomeActive() {
    if (!state_.signingIn) return;
    state_.loginIssueVisible = true;
    changed();
}

void SocialLoginViewModel::prepareForReturn() {
    state_.signingIn = false;
    changed();
}

void SocialLoginViewModel::startSignIn() {
    if (!webSignIn_) return;
    state_.signingIn = true;
    state_.alertMessage.reset();
    changed();
    std::weak_ptr<SocialLoginViewModel> weak = weak_from_this();
    auto settle = [weak]() -> std::shared_ptr<SocialLoginViewModel> {
        auto self = weak.lock();
        if (!self) return nullptr;
        self->state_.activateApplication = true;
        self->state_.signingIn = false;
        self->state_.loginIssueVisible = false;
        return self;
    };
    auto action = AuthMethodPresentation::of(method_).analyticsAction;
    webSignIn_(rawValue(method_))
        .done([settle, action](AuthenticatorOutput output) {
            auto self = settle();
            if (!self) return;
            if (output == AuthenticatorOutput::didAuth) {
                if (auto target = self->delegate.lock()) target->continueAfterSignIn();
                if (action && self->analytics_) self->analytics_->track("Login", *action, "Login successful");
            } else if (auto target = self->delegate.lock()) {
                if (auto window = target->window()) window->popToLastNonTwoFactorScreen();
            }
            self->changed();
        })
        .catchError([settle, action](std::exception_ptr error) {
            auto self = settle();
            if (!self) return;
            if (action && self->analytics_) self->analytics_->track("Login", *action, "Login unsucessful");
            bool cancelled = false;
            try {
                std::rethrow_exception(error);
            } catch (const AuthenticatorError& authError) {
                cancelled = authError.kind() == AuthenticatorError::Case::appCancelled;
            } catch (...) {
            }
            if (!cancelled) self->state_.alertMessage = signInErrorText(error);
            self->changed();
        });
}

} // namespace velmora
