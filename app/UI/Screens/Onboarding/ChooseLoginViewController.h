#pragma once

#include "Models/AuthMethod.h"
#include "UI/Screens/Onboarding/Logic/OnboardingNavigationDelegate.h"
#include "UI/Screens/Onboarding/OnboardingViewController.h"

#include <vector>

namespace velmora {

class LoginButtonsStackView;

// The organization's sign-in methods as buttons.
class ChooseLoginViewController : public OnboardingViewController {
public:
    ChooseLoginViewController(std::shared_ptr<OrganizationStore> organizationRepository, std::vector<AuthMethod> authMethods,
                              std::weak_ptr<OnboardingNavigationDelegate> delegate);

    LoginButtonsStackView* stackView() const { return stackView_; }
    void chooseMethod(AuthMethod method);

private:
    std::vector<AuthMethod> authMethods_;
    std::weak_ptr<OnboardingNavigationDelegate> delegate_;
    LoginButtonsStackView* stackView_;
};

} // namespace velmora
