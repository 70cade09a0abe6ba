#include "UI/Screens/Dialogs/LocalPasscodeViewController.h"

#include "Common/Logic/Palette.h"
#include "Common/Views/Buttons/RoundedCTAButton.h"
#include "Common/Views/CenteredHeadlinesView/CenteredHeadlinesView.h"
#include "Common/Views/TextInput/TextField.h"
#include "Common/Views/TextInput/TextInput.h"
#include "Common/Views/Tooltip/TooltipView.h"
#include "Common/Views/Support/ViewHelpers.h"

#include <QVBoxLayout>

namespace velmora {

namespace {
// A gateway's name is outside text: a "<" followed by an invisible word joiner is never
// read as the start of a tag, so the name shows exactly as it stands.
std::string plain(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '<') out += "\u2060";
    }
    return out;
}
} // namespace

LocalPasscodeViewController::LocalPasscodeViewController(std::unique_ptr<LocalPasscodeViewModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), headlinesView_(new CenteredHeadlinesView(this)),
      inputField_(new SecureTextInput), actionButton_(new RoundedCTAButton(RoundedCTAButton::Style::primary)) {
    setFixedSize(500, 248);
    ViewHelpers::setBackground(this, palette::windowBackground);
    headlinesView_->setHeadlines(plain(model_->purpose().title()), {HeadlinesBodyItem(plain(model_->purpose().subtitle()))});
    headlinesView_->setGeometry(40, 42, 420, 90);
    inputField_->setFixedSize(230, 32);
    inputField_->delegate = this;
    actionButton_->setTitle(model_->purpose().actionTitle());
    actionButton_->setFixedSize(230, 28);
    auto* bottom = new QWidget(this);
    auto* stack = new QVBoxLayout(bottom);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(32);
    stack->addWidget(inputField_, 0, Qt::AlignHCenter);
    stack->addWidget(actionButton_, 0, Qt::AlignHCenter);
    bottom->adjustSize();
    bottom->move((500 - bottom->width()) / 2, 248 - 24 - bottom->height());
    connect(actionButton_, &QAbstractButton::clicked, this, [this] { submit(); });
    render();
}

void LocalPasscodeViewController::render() {
    const auto& state = model_->state();
    actionButton_->setActive(state.buttonEnabled);
    actionButton_->setEnabled(state.buttonEnabled);
    actionButton_->updateBackground();
    actionButton_->updateTitle();
    if (state.tooltip) {
        inputField_->tooltip()->show(*state.tooltip, this, inputField_);
    } else {
        inputField_->hideTooltip();
    }
}

void LocalPasscodeViewController::textInputDidChange(TextInput& input) {
    model_->textDidChange(input.textField()->text().toStdString());
    render();
}

void LocalPasscodeViewController::textInputDidPressReturn(TextInput&) {
    QPointer<LocalPasscodeViewController> self(this);
    model_->pressReturn();
    if (self) render();
}

void LocalPasscodeViewController::submit() {
    QPointer<LocalPasscodeViewController> self(this);
    model_->submit();
    // An accepted passcode may have replaced this screen (the change flow).
    if (self) render();
}

void LocalPasscodeViewController::mousePressEvent(QMouseEvent* event) {
    if (QWidget* focused = focusWidget()) focused->clearFocus();
    if (!inputField_->isFocused()) inputField_->hideTooltip();
    QWidget::mousePressEvent(event);
}

// The inputs report their focus loss while Qt deletes them: not to a screen half gone.
LocalPasscodeViewController::~LocalPasscodeViewController() {
    inputField_->delegate = nullptr;
}

} // namespace velmora
