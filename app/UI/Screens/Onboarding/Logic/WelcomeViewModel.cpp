#include "UI/Screens/Onboarding/Logic/WelcomeViewModel.h"

#include "API/B2BException.h"
#include "Auth/CredentialsValidator.h"
#include "Core/LocalizedString.h"
#include "UI/Screens/Onboarding/Logic/SignInErrorText.h"

#include "platform/text/TextHelpers.h"

#include <algorithm>

namespace velmora {

namespace {
const char* const category = "Onboarding";
const char* const enterAction = "Enter organization ID";
} // namespace

WelcomeViewModel::WelcomeViewModel(MethodsRequest requestMethods, std::shared_ptr<AnalyticsTracker> analytics)
    : requestMethods_(std::move(requestMethods)), analytics_(std::move(analytics)) {}

void WelcomeViewModel::changed() {
    if (onChange) onChange();
}

void WelcomeViewModel::viewDidLoad() {
    if (analytics_) analytics_->track(category, "Show Onboarding", "");
}

void WelcomeViewModel::textDidBeginEditing() {
    state_.tooltip.reset();
    changed();
}

void WelcomeViewModel::textDidChange(const std::string& text) {
    state_.text = text;
    state_.userHasEdited = true;
    state_.tooltip.reset();
    if (!validateRealtime_) {
        if (!text.empty()) state_.submitEnabled = true;
    } else if (validate()) {
        validateRealtime_ = false;
    }
    changed();
}

void WelcomeViewModel::textDidEndEditing() {
    if (state_.text.empty()) return;
    if (validate()) {
        setInputState(false);
    } else {
        validateRealtime_ = true;
        showInvalidTooltip();
    }
    changed();
}

bool WelcomeViewModel::validate() {
    if (!validateRealtime_) {
        state_.text = platform::TextHelpers::trimming(state_.text, platform::TextHelpers::CharacterSet::whitespacesAndNewlines);
    }
    if (state_.text.empty()) {
        setInputState(false);
        return false;
    }
    bool valid = CredentialsValidator().isValidOrganizationId(state_.text);
    setInputState(!valid);
    return valid;
}

void WelcomeViewModel::setInputState(bool invalid) {
    state_.invalid = invalid;
    state_.submitEnabled = !state_.text.empty() && !invalid;
}

void WelcomeViewModel::showInvalidTooltip() { state_.tooltip = localizedString("invalid_organization_id_error"); }

void WelcomeViewModel::submit() {
    bool valid = validate();
    if (state_.text.empty()) {
        changed();
        return;
    }
    if (valid) {
        requestAuthMethods(state_.text);
    } else {
        validateRealtime_ = true;
        showInvalidTooltip();
    }
    changed();
}

void WelcomeViewModel::predefinedOrganization(const std::string& organizationId) {
    if (state_.userHasEdited) return;
    state_.text = organizationId;
    changed();
}

void WelcomeViewModel::prepareForReturn() {
    state_.loading = false;
    state_.text.clear();
    state_.tooltip.reset();
    setInputState(false);
    changed();
}

std::vector<AuthMethod> WelcomeViewModel::supportedMethods(const std::vector<AuthMethod>& methods) {
    static const AuthMethod supported[] = {AuthMethod::account, AuthMethod::google,   AuthMethod::entraID,
                                           AuthMethod::okta,    AuthMethod::oneLogin, AuthMethod::jumpCloud};
    std::vector<AuthMethod> out;
    for (AuthMethod method : methods) {
        if (std::find(std::begin(supported), std::end(supported), method) != std::end(supported)) out.push_back(method);
    }
    return out;
}

void WelcomeViewModel::requestAuthMethods(const std::string& organizationId) {
    if (organizationId.empty() || !CredentialsValidator().isValidOrganizationId(organizationId) || !requestMethods_) return;
    state_.loading = true;
    state_.tooltip.reset();
    auto self = shared_from_this();
    std::weak_ptr<WelcomeViewModel> weak = self;
    requestMethods_(organizationId)
        .done([self](const std::vector<AuthMethod>& methods) {
            if (auto target = self->delegate.lock()) {
                auto offered = supportedMethods(methods);
                if (offered.size() == 1) {
                    target->showLoginScreen(offered.front(), false);
                } else if (auto window = target->window()) {
                    window->navigate(NavigationScreen::chooseLogin(offered), false);
                }
            }
            if (self->analytics_) self->analytics_->track(category, enterAction, "Enter organization ID successful");
        })
        .catchError([weak](std::exception_ptr error) {
            auto screen = weak.lock();
            if (!screen) return;
            screen->state_.loading = false;
            screen->handleError(error);
            screen->changed();
        });
}

void WelcomeViewModel::handleError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const B2BException& b2b) {
        if (b2b.kind() == B2BException::Case::organizationNotFound) {
            setInputState(true);
            validateRealtime_ = true;
        }
        state_.tooltip = signInErrorText(error);
        if (analytics_) analytics_->track(category, enterAction, "Enter organization ID unsuccessful");
    } catch (...) {
        state_.tooltip = signInErrorText(error);
    }
}

} // namespace velmora
