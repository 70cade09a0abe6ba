#pragma once

#include "UI/Screens/Onboarding/Logic/SocialLoginViewModel.h"
#include "UI/Screens/Onboarding/OnboardingViewController.h"

#include <QMetaObject>
#include <QPointer>

#include <QMessageBox>

namespace velmora {

class LoginMethodButton;
class NSLabel;
class ProgressIndicator;

// Sign-in with one identity provider in the browser.
class SocialLoginViewController : public OnboardingViewController {
public:
    SocialLoginViewController(std::shared_ptr<OrganizationStore> organizationRepository,
                              std::shared_ptr<SocialLoginViewModel> model);
    ~SocialLoginViewController() override;

    SocialLoginViewModel& model() { return *model_; }
    LoginMethodButton* signInButton() const { return signInButton_; }
    NSLabel* loginIssueText() const { return loginIssueText_; }
    NSLabel* loginIssueButton() const { return loginIssueButton_; }
    QMessageBox* alert() const { return alert_; }

    void prepareForReturn() override { model_->prepareForReturn(); }

private:
    void render();

    std::shared_ptr<SocialLoginViewModel> model_;
    LoginMethodButton* signInButton_;
    NSLabel* loginIssueText_;
    NSLabel* loginIssueButton_;
    std::unique_ptr<ProgressIndicator> progressIndicator_;
    QPointer<QMessageBox> alert_;
    QMetaObject::Connection activeConnection_;
};

} // namespace velmora
