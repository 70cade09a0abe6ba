#include "UI/Screens/Onboarding/ChooseLoginViewController.h"

#include "Common/Logic/Palette.h"
#include "Common/Views/LoginButtonsStackView/LoginButtonsStackView.h"
#include "Common/Views/Labels/NSLabel.h"
#include "Core/LocalizedString.h"
#include "UI/Screens/Onboarding/Logic/AuthMethodPresentation.h"
#include "UI/Screens/Onboarding/OnboardingStyle.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace velmora {

ChooseLoginViewController::ChooseLoginViewController(std::shared_ptr<OrganizationStore> organizationRepository,
                                                     std::vector<AuthMethod> authMethods,
                                                     std::weak_ptr<OnboardingNavigationDelegate> delegate)
    : OnboardingViewController(std::move(organizationRepository)), authMethods_(std::move(authMethods)),
      delegate_(std::move(delegate)), stackView_(new LoginButtonsStackView) {
    setUpScreen("AccountLoginImage");
    column_->addStretch(1);
    column_->addWidget(OnboardingStyle::title(loginTitle()));
    column_->addWidget(OnboardingStyle::caption(localizedString("choose_preferred_login")));
    column_->addSpacing(16);
    std::vector<LoginButtonsStackView::ButtonModelPtr> models;
    QPointer<ChooseLoginViewController> self(this);
    for (AuthMethod method : authMethods_) {
        auto look = AuthMethodPresentation::of(method);
        auto model = std::make_shared<LoginButtonsStackView::ButtonModel>();
        model->backgroundImage = OnboardingStyle::methodBackground(look.buttonBackgroundImage, QSize(222, 28));
        model->icon = OnboardingStyle::methodIcon(look.methodImage);
        model->title = look.signInTitleKey.empty() ? "" : localizedString(look.signInTitleKey);
        model->titleColor = look.titleColor;
        model->titleAlignment = TextAlignment::center;
        model->arrowStyle = LoginMethodButton::ArrowStyle::none;
        model->onClick = [self, method] {
            if (self) self->chooseMethod(method);
        };
        models.push_back(model);
    }
    stackView_->setButtons(models);
    stackView_->setFixedWidth(222);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(stackView_);
    row->addStretch(1);
    column_->addLayout(row);
    column_->addStretch(2);
}

void ChooseLoginViewController::chooseMethod(AuthMethod method) {
    auto delegate = delegate_.lock();
    if (!delegate) return;
    auto window = delegate->window();
    if (!window) return;
    if (method == AuthMethod::account) {
        window->navigate(NavigationScreen::of(NavigationScreen::Case::accountLogin), false);
    } else {
        window->navigate(NavigationScreen::socialLogin(method, true), false);
    }
}

} // namespace velmora
