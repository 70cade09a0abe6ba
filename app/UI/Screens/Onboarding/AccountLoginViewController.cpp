#include "UI/Screens/Onboarding/AccountLoginViewController.h"

#include "Common/Logic/Palette.h"
#include "Common/Views/Buttons/RoundedCTAButton.h"
#include "Common/Views/ErrorMessageView/ErrorMessageView.h"
#include "Common/Views/ErrorView/ErrorView.h"
#include "Common/Views/Labels/NSLabel.h"
#include "Common/Views/TextInput/TextField.h"
#include "Common/Views/TextInput/TextInput.h"
#include "Common/Views/Tooltip/TooltipView.h"
#include "Core/LocalizedString.h"
#include "UI/Screens/Onboarding/OnboardingStyle.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>

namespace velmora {

namespace {
QHBoxLayout* centred(QWidget* view) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(view);
    row->addStretch(1);
    return row;
}
} // namespace

AccountLoginViewController::AccountLoginViewController(std::shared_ptr<OrganizationStore> organizationRepository,
                                                       std::shared_ptr<AccountLoginViewModel> model,
                                                       std::shared_ptr<EnvironmentStorable> environment,
                                                       std::shared_ptr<URLOpener> urlOpener)
    : OnboardingViewController(std::move(organizationRepository)), model_(std::move(model)),
      environment_(std::move(environment)), urlOpener_(std::move(urlOpener)), errorView_(new ErrorView),
      emailInput_(new TextInput), passwordInput_(new SecureTextInput),
      signInButton_(new RoundedCTAButton(RoundedCTAButton::Style::primary)) {
    setUpScreen("AccountLoginImage");
    column_->setSpacing(8);
    column_->addStretch(1);
    column_->addWidget(OnboardingStyle::title(loginTitle()));
    column_->addWidget(OnboardingStyle::caption(localizedString("enter_your_credentials")));
    errorView_->setFixedWidth(300);
    errorView_->hide();
    column_->addLayout(centred(errorView_));
    column_->addSpacing(6);
    emailInput_->setFixedSize(260, 32);
    passwordInput_->setFixedSize(260, 32);
    emailInput_->textField()->setPlaceholderString(localizedString("email_placeholder"));
    passwordInput_->textField()->setPlaceholderString(localizedString("password_placeholder"));
    emailInput_->delegate = this;
    passwordInput_->delegate = this;
    column_->addLayout(centred(emailInput_));
    column_->addLayout(centred(passwordInput_));
    setTabOrder(emailInput_->textField(), passwordInput_->textField());
    column_->addSpacing(6);
    signInButton_->setTitle(localizedString("sign_in"));
    signInButton_->setFixedSize(260, 32);
    column_->addLayout(centred(signInButton_));
    auto* forgot = new QWidget;
    auto* forgotRow = new QHBoxLayout(forgot);
    forgotRow->setContentsMargins(0, 0, 0, 0);
    forgotRow->setSpacing(4);
    auto* prompt = OnboardingStyle::label(localizedString("forgot_password"), Font::appFont(AppFont::sfProTextLight, 11),
                                          palette::faintText, Qt::AlignRight);
    prompt->setWordWrap(false);
    forgotPasswordButton_ = OnboardingStyle::link(localizedString("reset_password"));
    forgotRow->addWidget(prompt);
    forgotRow->addWidget(forgotPasswordButton_);
    column_->addLayout(centred(forgot));
    column_->addStretch(1);

    connect(signInButton_, &QAbstractButton::clicked, this, [this] { model_->signIn(); });
    forgotPasswordButton_->onClick = [this] {
        if (!urlOpener_) return;
        bool test = environment_ && environment_->isTestEnvironment();
        urlOpener_->open(AccountLoginViewModel::forgotPasswordURL(test), [](bool) {});
    };
    QPointer<AccountLoginViewController> self(this);
    model_->onChange = [self] {
        if (self) self->render();
    };
    render();
}

AccountLoginViewModel::Field AccountLoginViewController::field(const TextInput& input) const {
    return &input == emailInput_ ? AccountLoginViewModel::Field::email : AccountLoginViewModel::Field::password;
}

void AccountLoginViewController::render() {
    auto& state = model_->mutableState();
    auto sync = [](TextInput* input, const std::string& text, bool invalid) {
        if (input->textField()->text().toStdString() != text) input->textField()->setText(QString::fromStdString(text));
        input->setCurrentState(invalid ? TextInput::InputState::invalid : TextInput::InputState::valid);
    };
    sync(emailInput_, state.email, state.emailInvalid);
    sync(passwordInput_, state.password, state.passwordInvalid);
    emailInput_->textField()->setEnabled(state.inputsEnabled);
    passwordInput_->textField()->setEnabled(state.inputsEnabled);
    signInButton_->setActive(state.buttonEnabled);
    signInButton_->setEnabled(state.buttonEnabled);
    signInButton_->updateBackground();
    signInButton_->updateTitle();
    if (state.loading) {
        if (!signInButton_->progressIndicator().placeholder()) {
            signInButton_->progressIndicator().startAnimating(signInButton_->titleLabel());
        }
    } else if (signInButton_->progressIndicator().placeholder()) {
        signInButton_->progressIndicator().stopAnimating();
    }
    if (state.error) {
        errorView_->errorMessageView()->setMessage(*state.error);
        errorView_->show();
    } else {
        errorView_->hide();
    }
    if (state.emailTooltip) {
        emailInput_->tooltip()->show(*state.emailTooltip, this, emailInput_);
        tooltipShown_ = true;
    } else if (tooltipShown_) {
        emailInput_->hideTooltip();
        tooltipShown_ = false;
    }
    if (state.focusEmail) {
        state.focusEmail = false;
        emailInput_->textField()->setFocus();
    }
    update();
}

void AccountLoginViewController::showEvent(QShowEvent* event) {
    OnboardingViewController::showEvent(event);
    QWidget* focused = QApplication::focusWidget();
    if (!event->spontaneous() && !(focused && isAncestorOf(focused))) {
        emailInput_->textField()->setFocus(Qt::OtherFocusReason);
    }
}

void AccountLoginViewController::textInputDidBeginEditing(TextInput& input) { model_->didBeginEditing(field(input)); }

void AccountLoginViewController::textInputDidChange(TextInput& input) {
    model_->didChange(field(input), input.textField()->text().toStdString());
}

void AccountLoginViewController::textInputDidEndEditing(TextInput& input) { model_->didEndEditing(field(input)); }

void AccountLoginViewController::textInputDidPressReturn(TextInput& input) { model_->didPressReturn(field(input)); }

// The inputs report their focus loss while Qt deletes them: not to a screen half gone.
AccountLoginViewController::~AccountLoginViewController() {
    emailInput_->delegate = nullptr;
    passwordInput_->delegate = nullptr;
}

} // namespace velmora
