#pragma once

#include "Models/AuthMethod.h"
#include "Core/AnalyticsTracker.h"
#include "UI/Screens/Onboarding/Logic/OnboardingNavigationDelegate.h"

#include "platform/concurrency/Promise.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The welcome screen's decisions: the organization identifier's form as the member types,
// the sign-in methods request, and where the answer leads. The widget forwards the input's
// events and draws `state` after every onChange.
class WelcomeViewModel : public std::enable_shared_from_this<WelcomeViewModel> {
public:
    using MethodsRequest = std::function<platform::Promise<std::vector<AuthMethod>>(const std::string& organizationId)>;

    struct State {
        std::string text;
        bool invalid = false;
        bool submitEnabled = false;
        bool loading = false;  // field disabled, spinner in place of the button
        std::optional<std::string> tooltip;
        bool userHasEdited = false;
    };

    WelcomeViewModel(MethodsRequest requestMethods, std::shared_ptr<AnalyticsTracker> analytics);

    std::weak_ptr<OnboardingNavigationDelegate> delegate;
    std::function<void()> onChange;

    const State& state() const { return state_; }
    bool validateRealtime() const { return validateRealtime_; }

    void viewDidLoad();
    void textDidBeginEditing();
    void textDidChange(const std::string& text);
    void textDidEndEditing();
    void pressReturn() { submit(); }
    void submit();
    // A pre-set identifier; ignored once the member has typed.
    void predefinedOrganization(const std::string& organizationId);
    void prepareForReturn();

    // Organization offers -> methods this client offers, in the service's order.
    static std::vector<AuthMethod> supportedMethods(const std::vector<AuthMethod>& methods);

private:
    bool validate();
    void setInputState(bool invalid);
    void showInvalidTooltip();
    void requestAuthMethods(const std::string& organizationId);
    void handleError(const std::exception_ptr& error);
    void changed();

    MethodsRequest requestMethods_;
    std::shared_ptr<AnalyticsTracker> analytics_;
    State state_;
    bool validateRealtime_ = false;
};

} // namespace velmora
