#include "UI/Screens/Onboarding/SocialLoginViewController.h"

#include "Common/Logic/Palette.h"
#include "Common/Views/Containers/ProgressIndicator.h"
#include "Common/Views/Labels/NSLabel.h"
#include "Common/Views/LoginButtonsStackView/LoginMethodButton.h"
#include "Common/Views/Support/WindowTheme.h"
#include "Core/LocalizedString.h"
#include "UI/Screens/Onboarding/Logic/AuthMethodPresentation.h"
#include "UI/Screens/Onboarding/OnboardingStyle.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>

namespace velmora {

SocialLoginViewController::SocialLoginViewController(std::shared_ptr<OrganizationStore> organizationRepository,
                                                     std::shared_ptr<SocialLoginViewModel> model)
    : OnboardingViewController(std::move(organizationRepository)), model_(std::move(model)),
      signInButton_(new LoginMethodButton), progressIndicator_(std::make_unique<ProgressIndicator>(Qt::white)) {
    auto look = AuthMethodPresentation::of(model_->method());
    setUpScreen(look.imageName);
    column_->addStretch(1);
    column_->addWidget(OnboardingStyle::title(loginTitle()));
    column_->addWidget(OnboardingStyle::caption(
        look.loginRequirementKey.empty() ? std::string() : localizedString(look.loginRequirementKey)));
    column_->addSpacing(16);
    signInButton_->configure(OnboardingStyle::methodBackground(look.buttonBackgroundImage, QSize(222, 28)),
                             OnboardingStyle::methodIcon(look.methodImage),
                             look.signInTitleKey.empty() ? "" : localizedString(look.signInTitleKey), look.titleColor,
                             TextAlignment::center, LoginMethodButton::ArrowStyle::none);
    signInButton_->setFixedSize(222, 28);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(signInButton_);
    row->addStretch(1);
    column_->addLayout(row);
    column_->addSpacing(12);
    loginIssueText_ = OnboardingStyle::label(localizedString("login_issue_single_provider_text"),
                                             Font::appFont(AppFont::sfProTextLight, 11), palette::captionText,
                                             Qt::AlignHCenter);
    loginIssueButton_ = OnboardingStyle::link(localizedString("login_issue_single_provider_action"));
    column_->addWidget(loginIssueText_);
    column_->addWidget(loginIssueButton_, 0, Qt::AlignHCenter);
    column_->addStretch(2);

    connect(signInButton_, &QAbstractButton::clicked, this, [this] { model_->signInPressed(); });
    loginIssueButton_->onClick = [this] { model_->cancelLogin(); };
    QPointer<SocialLoginViewController> self(this);
    model_->onChange = [self] {
        if (self) self->render();
    };
    activeConnection_ = connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) model_->applicationDidBecomeActive();
    });
    render();
    model_->viewDidLoad();
}

SocialLoginViewController::~SocialLoginViewController() { disconnect(activeConnection_); }

void SocialLoginViewController::render() {
    auto& state = model_->mutableState();
    if (state.signingIn) {
        if (!progressIndicator_->placeholder()) progressIndicator_->startAnimating(signInButton_);
    } else if (progressIndicator_->placeholder()) {
        progressIndicator_->stopAnimating();
    }
    loginIssueText_->setVisible(state.loginIssueVisible);
    loginIssueButton_->setVisible(state.loginIssueVisible);
    if (state.activateApplication) {
        state.activateApplication = false;
        if (QWidget* top = window()) {
            top->raise();
            top->activateWindow();
        }
    }
    if (state.alertMessage) {
        std::string message = *state.alertMessage;
        state.alertMessage.reset();
        if (window() && window()->isVisible()) {
            alert_ = new QMessageBox(QMessageBox::Critical, QString::fromStdString(localizedString("couldnt_sign_you_in")),
                                     QString::fromStdString(localizedString("couldnt_sign_you_in")), QMessageBox::NoButton,
                                     window());
            alert_->setTextFormat(Qt::PlainText);
            alert_->setInformativeText(QString::fromStdString(message));
            WindowTheme::applyToAlert(alert_);
            alert_->addButton(QString::fromStdString(localizedString("close")), QMessageBox::AcceptRole);
            alert_->setAttribute(Qt::WA_DeleteOnClose);
            alert_->setWindowModality(Qt::WindowModal);
            alert_->open();
        }
    }
}

} // namespace velmora
