#pragma once

#include "Auth/Authenticator.h"
#include "Core/AnalyticsTracker.h"
#include "UI/Screens/Onboarding/Logic/OnboardingNavigationDelegate.h"

#include "platform/concurrency/Promise.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

// The single-sign-on screen's decisions: the web sign-in in the browser, the hint for a
// sign-in that does not come back, and what a result or an error leads to.
class SocialLoginViewModel : public std::enable_shared_from_this<SocialLoginViewModel> {
public:
    using WebSignIn = std::function<platform::Promise<AuthenticatorOutput>(const std::string& method)>;

    struct State {
        bool signingIn = false;
        bool loginIssueVisible = false;
        std::optional<std::string> alertMessage;  // "couldnt_sign_you_in" with this description
        bool activateApplication = false;         // set when a sign-in settles; the widget clears it
    };

    SocialLoginViewModel(AuthMethod method, bool forceLogin, WebSignIn webSignIn, std::function<void()> cancel,
                         std::shared_ptr<AnalyticsTracker> analytics);

    std::weak_ptr<OnboardingNavigationDelegate> delegate;
    std::function<void()> onChange;

    const State& state() const { return state_; }
    State& mutableState() { return state_; }
    AuthMethod method() const { return method_; }

    void viewDidLoad();
    void signInPressed() { startSignIn(); }
    void cancelLogin();
    // The member came back to the application while a sign-in is pending.
    void applicationDidBecomeActive();
    void prepareForReturn();

private:
    void startSignIn();
    void changed();

    AuthMethod method_;
    bool forceLogin_;
    WebSignIn webSignIn_;
    std::function<void()> cancel_;
    std::shared_ptr<AnalyticsTracker> analytics_;
    State state_;
};

} // namespace velmora
