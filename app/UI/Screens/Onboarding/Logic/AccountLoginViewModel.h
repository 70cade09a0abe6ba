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

// The e-mail sign-in screen's decisions: both inputs' states as the member types, the
// sign-in, its error box and events, and the reset link.
class AccountLoginViewModel : public std::enable_shared_from_this<AccountLoginViewModel> {
public:
    enum class Field { email, password };
    using SignIn = std::function<platform::Promise<AuthenticatorOutput>(const std::string& email, const std::string& password)>;

    struct State {
        std::string email;
        std::string password;
        bool emailInvalid = false;
        bool passwordInvalid = false;
        bool buttonEnabled = false;
        bool inputsEnabled = true;
        bool loading = false;  // spinner in place of the button's title
        std::optional<std::string> emailTooltip;
        std::optional<std::string> error;  // the error box's message
        bool focusEmail = false;           // set by prepareForReturn; the widget clears it
    };

    AccountLoginViewModel(SignIn signIn, std::shared_ptr<AnalyticsTracker> analytics);

    std::weak_ptr<OnboardingNavigationDelegate> delegate;
    std::function<void()> onChange;

    const State& state() const { return state_; }
    State& mutableState() { return state_; }

    void didBeginEditing(Field field);
    void didChange(Field field, const std::string& text);
    void didEndEditing(Field field);
    void didPressReturn(Field field);
    void signIn();
    void prepareForReturn();

    // The control panel's password-reset page for the environment.
    static std::string forgotPasswordURL(bool testEnvironment);

private:
    bool validateEmail();
    bool validatePassword();
    void updateSignInButton();
    void handleSignInError(const std::exception_ptr& error);
    void changed();

    SignIn signIn_;
    std::shared_ptr<AnalyticsTracker> analytics_;
    State state_;
    bool validateEmailRealtime_ = false;
    bool resetInputsStateOnType_ = false;
};

} // namespace velmora
