#include "UI/Screens/Onboarding/WelcomeViewController.h"

#include "Common/Logic/Palette.h"
#include "Common/Views/Buttons/SubmitButton.h"
#include "Common/Views/Labels/NSLabel.h"
#include "Common/Views/TextInput/TextField.h"
#include "Common/Views/TextInput/TextInput.h"
#include "Common/Views/Tooltip/TooltipView.h"
#include "Core/LocalizedString.h"
#include "UI/Screens/Onboarding/EnvironmentSelectorView.h"
#include "UI/Screens/Onboarding/OnboardingStyle.h"

#include "platform/concurrency/DispatchQueue.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmora {

WelcomeViewController::WelcomeViewController(
    std::shared_ptr<OrganizationStore> organizationRepository, std::shared_ptr<WelcomeViewModel> model,
    std::shared_ptr<AppSettings> environment,
    const platform::CurrentValueSubject<std::optional<std::string>>* predefinedOrganization)
    : OnboardingViewController(std::move(organizationRepository)), model_(std::move(model)),
      inputField_(new TextInput), submitButton_(new SubmitButton),
      environmentSelector_(new EnvironmentSelectorView(std::move(environment))) {
    setUpScreen(std::nullopt);
    column_->addStretch(1);
    column_->addWidget(OnboardingStyle::title(localizedString("welcome_screen_title")));
    column_->addWidget(OnboardingStyle::caption(localizedString("welcome_screen_description")));
    column_->addSpacing(14);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    inputField_->setFixedSize(260, 32);
    inputField_->textField()->setPlaceholderString(localizedString("organization_id_placeholder"));
    inputField_->delegate = this;
    row->addWidget(inputField_);
    row->addSpacing(8);
    submitButton_->setFixedSize(32, 32);
    row->addWidget(submitButton_);
    row->addStretch(1);
    column_->addLayout(row);
    column_->addSpacing(14);
    auto* info = OnboardingStyle::label(localizedString("welcome_screen_info_text"), Font::system(11),
                                        palette::captionText, Qt::AlignHCenter);
    column_->addWidget(info);
    column_->addStretch(1);
    column_->addWidget(environmentSelector_, 0, Qt::AlignLeft);

    connect(submitButton_, &QAbstractButton::clicked, this, [this] { model_->submit(); });
    std::weak_ptr<WelcomeViewModel> weakModel = model_;
    QPointer<WelcomeViewController> self(this);
    model_->onChange = [self] {
        if (self) self->render();
    };
    if (predefinedOrganization) {
        predefined_ = predefinedOrganization->sink([self](const std::optional<std::string>& identifier) {
            if (!identifier) return;
            std::string value = *identifier;
            platform::DispatchQueue::main()->async([self, value] {
                if (!self || self->inputField_->userHasEdited()) return;
                self->model_->predefinedOrganization(value);
            });
        });
    }
    model_->viewDidLoad();
    render();
}

void WelcomeViewController::render() {
    const auto& state = model_->state();
    auto* field = inputField_->textField();
    if (field->text().toStdString() != state.text) {
        field->setText(QString::fromStdString(state.text));
        field->setCursorPosition(field->text().size());
    }
    inputField_->setCurrentState(state.invalid ? TextInput::InputState::invalid : TextInput::InputState::valid);
    submitButton_->setEnabled(state.submitEnabled);
    field->setEnabled(!state.loading);
    if (state.loading) {
        if (!submitButton_->progressIndicator().placeholder()) {
            submitButton_->progressIndicator().startAnimating(submitButton_);
        }
    } else if (submitButton_->progressIndicator().placeholder()) {
        submitButton_->progressIndicator().stopAnimating();
    }
    if (state.tooltip) {
        inputField_->tooltip()->show(*state.tooltip, this, inputField_);
        tooltipShown_ = true;
    } else if (tooltipShown_) {
        inputField_->hideTooltip();
        tooltipShown_ = false;
    }
}

void WelcomeViewController::prepareForReturn() {
    model_->prepareForReturn();
    inputField_->textField()->setFocus();
}

void WelcomeViewController::textInputDidBeginEditing(TextInput&) { model_->textDidBeginEditing(); }

void WelcomeViewController::textInputDidChange(TextInput& input) {
    model_->textDidChange(input.textField()->text().toStdString());
}

void WelcomeViewController::textInputDidEndEditing(TextInput&) { model_->textDidEndEditing(); }

void WelcomeViewController::textInputDidPressReturn(TextInput&) { model_->pressReturn(); }

// The inputs report their focus loss while Qt deletes them: not to a screen half gone.
WelcomeViewController::~WelcomeViewController() {
    inputField_->delegate = nullptr;
}

} // namespace velmora
