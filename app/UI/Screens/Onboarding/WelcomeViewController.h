#pragma once

#include "Common/Views/TextInput/TextInputDelegate.h"
#include "Core/AppSettings.h"
#include "UI/Screens/Onboarding/Logic/WelcomeViewModel.h"
#include "UI/Screens/Onboarding/OnboardingViewController.h"

#include "platform/concurrency/AnyCancellable.h"
#include "platform/concurrency/CurrentValueSubject.h"

namespace velmora {

class EnvironmentSelectorView;
class NSLabel;
class SubmitButton;
class TextInput;

// The first onboarding screen: the organization identifier.
class WelcomeViewController : public OnboardingViewController, public TextInputDelegate {
public:
    WelcomeViewController(std::shared_ptr<OrganizationStore> organizationRepository,
                          std::shared_ptr<WelcomeViewModel> model, std::shared_ptr<AppSettings> environment,
                          const platform::CurrentValueSubject<std::optional<std::string>>* predefinedOrganization);
    ~WelcomeViewController() override;

    WelcomeViewModel& model() { return *model_; }
    TextInput* inputField() const { return inputField_; }
    SubmitButton* submitButton() const { return submitButton_; }
    EnvironmentSelectorView* environmentSelectorView() const { return environmentSelector_; }

    void prepareForReturn() override;

    void textInputDidBeginEditing(TextInput& input) override;
    void textInputDidChange(TextInput& input) override;
    void textInputDidEndEditing(TextInput& input) override;
    void textInputDidPressReturn(TextInput& input) override;

private:
    void render();

    std::shared_ptr<WelcomeViewModel> model_;
    TextInput* inputField_;
    SubmitButton* submitButton_;
    EnvironmentSelectorView* environmentSelector_;
    platform::AnyCancellable predefined_;
    bool tooltipShown_ = false;
};

} // namespace velmora
