#pragma once

#include "Auth/URLOpener.h"
#include "Common/Views/TextInput/TextInputDelegate.h"
#include "Core/EnvironmentStorable.h"
#include "UI/Screens/Onboarding/Logic/AccountLoginViewModel.h"
#include "UI/Screens/Onboarding/OnboardingViewController.h"

namespace velmora {

class ErrorView;
class NSLabel;
class RoundedCTAButton;
class SecureTextInput;
class TextInput;

// Sign-in with e-mail address and password.
class AccountLoginViewController : public OnboardingViewController, public TextInputDelegate {
public:
    AccountLoginViewController(std::shared_ptr<OrganizationStore> organizationRepository,
                               std::shared_ptr<AccountLoginViewModel> model,
                               std::shared_ptr<EnvironmentStorable> environment, std::shared_ptr<URLOpener> urlOpener);
    ~AccountLoginViewController() override;

    AccountLoginViewModel& model() { return *model_; }
    TextInput* emailInputField() const { return emailInput_; }
    SecureTextInput* passwordInputField() const { return passwordInput_; }
    RoundedCTAButton* signInButton() const { return signInButton_; }
    ErrorView* errorView() const { return errorView_; }
    NSLabel* forgotPasswordButton() const { return forgotPasswordButton_; }

    void prepareForReturn() override { model_->prepareForReturn(); }

    void textInputDidBeginEditing(TextInput& input) override;
    void textInputDidChange(TextInput& input) override;
    void textInputDidEndEditing(TextInput& input) override;
    void textInputDidPressReturn(TextInput& input) override;

protected:
    // The e-mail field takes the keyboard whenever the screen comes on (the window's first
    // field), unless one of the screen's own fields already has it.
    void showEvent(QShowEvent* event) override;

private:
    AccountLoginViewModel::Field field(const TextInput& input) const;
    void render();

    std::shared_ptr<AccountLoginViewModel> model_;
    std::shared_ptr<EnvironmentStorable> environment_;
    std::shared_ptr<URLOpener> urlOpener_;
    ErrorView* errorView_;
    TextInput* emailInput_;
    SecureTextInput* passwordInput_;
    RoundedCTAButton* signInButton_;
    NSLabel* forgotPasswordButton_;
    bool tooltipShown_ = false;
};

} // namespace velmora
