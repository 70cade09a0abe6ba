#include "UI/Screens/Preferences/SmartAccessInputViewController.h"

#include "Common/Views/Support/ViewHelpers.h"
#include "Common/Views/TextInput/TextField.h"
#include "Core/LocalizedString.h"
#include "UI/Screens/Dialogs/AlertSheets.h"
#include "UI/Screens/Dialogs/BasicWindow.h"

#include <QMouseEvent>
#include <QVBoxLayout>

namespace velmora {

SmartAccessInputViewController::SmartAccessInputViewController(std::shared_ptr<SmartAccessInputViewModel> model,
                                                               SmartAccessInputViewControllerDelegate* delegate,
                                                               QWidget* parent)
    : QWidget(parent), model_(std::move(model)), delegate_(delegate), headlinesView_(new CenteredHeadlinesView),
      inputField_(new TextInput), actionButton_(new RoundedCTAButton(RoundedCTAButton::Style::primary)) {
    setFixedSize(500, 248);
    ViewHelpers::setBackground(this, BasicWindow::backgroundColor);

    headlinesView_->setHeadlines(model_->headlineTitle(), {});
    inputField_->setFixedSize(230, 32);
    inputField_->delegate = this;
    actionButton_->setTitle(localizedString("save"));
    actionButton_->setFixedSize(230, 28);
    connect(actionButton_, &QAbstractButton::clicked, this, [this] { actionButtonPressed(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 42, 40, 24);
    layout->setSpacing(0);
    layout->addWidget(headlinesView_);
    layout->addStretch(1);
    layout->addWidget(inputField_, 0, Qt::AlignHCenter);
    layout->addSpacing(32);
    layout->addWidget(actionButton_, 0, Qt::AlignHCenter);

    QPointer<SmartAccessInputViewController> self(this);
    model_->onChange = [self] {
        if (self) self->render();
    };
    model_->onFailure = [self](const std::string& message) {
        if (!self) return;
        self->failureAlert_ = presentAlertSheet(self, "", message, false, "", AlertStyle::critical);
    };
    model_->onFinished = [self] {
        if (!self || !self->delegate_) return;
        if (auto* window = self->delegate_->editorWindow()) window->close();
    };
    model_->setUp();
    render();
}

SmartAccessInputViewController::~SmartAccessInputViewController() {
    inputField_->delegate = nullptr;
    model_->onChange = nullptr;
    model_->onFailure = nullptr;
    model_->onFinished = nullptr;
}

void SmartAccessInputViewController::render() {
    const auto& state = model_->state();
    auto* field = inputField_->textField();
    if (field->text().toStdString() != state.text) {
        field->setText(QString::fromStdString(state.text));
        field->setCursorPosition(static_cast<int>(field->text().size()));
    }
    field->setEnabled(!state.saving);
    actionButton_->setActive(state.actionEnabled);
    actionButton_->setEnabled(state.actionEnabled);
    actionButton_->updateBackground();
    if (state.saving) {
        if (!actionButton_->progressIndicator().placeholder()) {
            actionButton_->progressIndicator().startAnimating(actionButton_->titleLabel());
        }
    } else if (actionButton_->progressIndicator().placeholder()) {
        actionButton_->progressIndicator().stopAnimating();
    }
    if (state.tooltip) {
        inputField_->tooltip()->show(*state.tooltip, this, inputField_);
        tooltipShown_ = true;
    } else if (tooltipShown_) {
        inputField_->hideTooltip();
        tooltipShown_ = false;
    }
}

void SmartAccessInputViewController::actionButtonPressed() { model_->performAction(); }

void SmartAccessInputViewController::textInputDidChange(TextInput& input) {
    model_->textDidChange(input.textField()->text().toStdString());
}

void SmartAccessInputViewController::textInputDidPressReturn(TextInput&) { model_->performAction(); }

void SmartAccessInputViewController::mousePressEvent(QMouseEvent* event) {
    // A click on the background ends the editing.
    if (auto* focused = focusWidget()) focused->clearFocus();
    if (!inputField_->isFocused() && tooltipShown_) inputField_->hideTooltip();
    QWidget::mousePressEvent(event);
}

} // namespace velmora
