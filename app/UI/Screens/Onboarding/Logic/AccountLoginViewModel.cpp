#include "UI/Screens/Onboarding/Logic/AccountLoginViewModel.h"

#include "API/B2BException.h"
#include "Auth/CredentialsValidator.h"
#include "Core/LocalizedString.h"
#include "Core/ServiceHosts.h"
#include "UI/Screens/Onboarding/Logic/SignInErrorText.h"

#include "platform/text/TextHelpers.h"

namespace velmora {

namespace {
const char* const category = "Login";
const char* const action = "Login with password";
} // namespace

AccountLoginViewModel::AccountLoginViewModel(SignIn signIn, std::shared_ptr<AnalyticsTracker> analytics)
    : signIn_(std::move(signIn)), analytics_(std::move(analytics)) {
    updateSignInButton();
}

void AccountLoginViewModel::changed() {
    if (onChange) onChange();
}

bool AccountLoginViewModel::validateEmail() {
    if (!validateEmailRealtime_) {
        state_.email =
            platform::TextHelpers::trimming(state_.email, platform::TextHelpers::CharacterSet::whitespacesAndNewlines);
    }
    if (state_.email.empty()) {
        state_.emailInvalid = false;
        return false;
    }
    bool valid = CredentialsValidator().isValidEmail(state_.email);
    state_.emailInvalid = !valid;
    return valid;
}

bool AccountLoginViewModel::validatePassword() {
    state_.passwordInvalid = false;
    return !state_.password.empty();
}

void AccountLoginViewModel::updateSignInButton() {
    state_.buttonEnabled = state_.inputsEnabled && !state_.email.empty() && !state_.emailInvalid &&
                           !state_.passwordInvalid && !state_.password.empty();
}

void AccountLoginViewModel::didBeginEditing(Field field) {
    if (field == Field::email) state_.emailTooltip.reset();
    changed();
}

void AccountLoginViewModel::didChange(Field field, const std::string& text) {
    (field == Field::email ? state_.email : state_.password) = text;
    state_.emailTooltip.reset();
    if (resetInputsStateOnType_) {
        state_.emailInvalid = false;
        state_.passwordInvalid = false;
        resetInputsStateOnType_ = false;
    }
    updateSignInButton();
    if (field == Field::email && validateEmailRealtime_) {
        if (validateEmail()) validateEmailRealtime_ = false;
        updateSignInButton();
    }
    changed();
}

void AccountLoginViewModel::didEndEditing(Field field) {
    const std::string& text = field == Field::email ? state_.email : state_.password;
    if (resetInputsStateOnType_) return;
    if (!text.empty()) {
        if (field == Field::email) {
            if (!validateEmail()) {
                validateEmailRealtime_ = true;
                state_.emailTooltip = localizedString("invalid_email");
            }
        } else {
            state_.passwordInvalid = false;
        }
    }
    updateSignInButton();
    changed();
}

void AccountLoginViewModel::didPressReturn(Field field) {
    updateSignInButton();
    if (field == Field::password && !state_.emailInvalid && !state_.passwordInvalid && state_.buttonEnabled) {
        signIn();
        return;
    }
    changed();
}

void AccountLoginViewModel::signIn() {
    bool emailValid = validateEmail();
    bool passwordValid = validatePassword();
    if (state_.email.empty() || !passwordValid) {
        changed();
        return;
    }
    if (!emailValid) {
        validateEmailRealtime_ = true;
        state_.emailTooltip = localizedString("invalid_email");
        updateSignInButton();
        changed();
        return;
    }
    state_.inputsEnabled = false;
    state_.buttonEnabled = false;
    state_.error.reset();
    state_.emailTooltip.reset();
    state_.loading = true;
    changed();
    if (!signIn_) return;
    std::weak_ptr<AccountLoginViewModel> weak = weak_from_this();
    auto analytics = analytics_;
    auto delegate = this->delegate;
    signIn_(state_.email, state_.password)
        .done([weak, analytics, delegate](AuthenticatorOutput output) {
            auto self = weak.lock();
            if (output == AuthenticatorOutput::didAuth) {
                if (self) {
                    if (auto target = delegate.lock()) target->continueAfterSignIn();
                }
                if (analytics) analytics->track(category, action, "Login successful");
                return;
            }
            if (!self) return;
            if (auto target = delegate.lock()) {
                if (auto window = target->window()) window->popToLastNonTwoFactorScreen();
            }
        })
        .catchError([weak](std::exception_ptr error) {
            auto self = weak.lock();
            if (!self) return;
            self->state_.inputsEnabled = true;
            self->state_.loading = false;
            self->handleSignInError(error);
            self->changed();
        });
}

void AccountLoginViewModel::handleSignInError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const B2BException& b2b) {
        if (b2b.kind() == B2BException::Case::invalidCredentials) {
            state_.emailInvalid = true;
            state_.passwordInvalid = true;
            resetInputsStateOnType_ = true;
        }
        state_.error = signInErrorText(error);
        updateSignInButton();
        if (analytics_) analytics_->track(category, action, "Login unsucessful");
    } catch (...) {
        state_.error = signInErrorText(error);
        updateSignInButton();
    }
}

void AccountLoginViewModel::prepareForReturn() {
    state_.inputsEnabled = true;
    state_.loading = false;
    state_.email.clear();
    state_.password.clear();
    state_.emailTooltip.reset();
    state_.focusEmail = true;
    updateSignInButton();
    changed();
}

std::string AccountLoginViewModel::forgotPasswordURL(bool testEnvironment) {
    return std::string("https://") +
           (testEnvironment ? ServiceHosts::testControlPanelHost : ServiceHosts::productionControlPanelHost) +
           "/forgot-password";
}

} // namespace velmora
