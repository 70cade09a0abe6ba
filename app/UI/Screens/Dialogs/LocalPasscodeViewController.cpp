#include "UI/Screens/Dialogs/LocalPasscodeViewController.h"

#include "Common/Logic/Palette.h"
#include "Common/Views/Buttons/RoundedCTAButton.h"
#include "Common/Views/CenteredHeadlinesView/CenteredHeadlinesView.h"
#include "Common/Views/TextInput/TextField.h"
#include "Common/Views/TextInput/TextInput.h"
#include "Common/Views/Tooltip/TooltipView.h"
#include "Common/Views/Support/ViewHelpers.h"
#include "UI/Screens/Dialogs/Logic/LocalPasscodeLayout.h"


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
    using L = LocalPasscodeLayout;
    ViewHelpers::setBackground(this, palette::windowBackground);
    headlinesView_->setHeadlines(plain(model_->purpose().title()), {HeadlinesBodyItem(plain(model_->purpose().subtitle()))});
    inputField_->setParent(this);
    inputField_->setFixedSize(L::inputWidth, L::inputHeight);
    inputField_->delegate = this;
    actionButton_->setParent(this);
    actionButton_->setTitle(model_->purpose().actionTitle());
    actionButton_->setFixedSize(L::inputWidth, L::buttonHeight);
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
    layOut();
}

void LocalPasscodeViewController::layOut() {
    using L = LocalPasscodeLayout;
    const int headlinesWidth = L::width - 2 * L::sideMargin;
    const int headlinesHeight = headlinesView_->hasHeightForWidth() ? headlinesView_->heightForWidth(headlinesWidth)
                                                                     : headlinesView_->sizeHint().height();
    // The bubble takes room while the error is up. It is never wider than the input, and
    // a message that fits a narrower bubble takes one line at either width.
    const int bubbleHeight =
        model_->state().tooltip ? inputField_->tooltip()->heightForWidth(LocalPasscodeLayout::inputWidth) : 0;
    const auto frame = L::frame(headlinesHeight, bubbleHeight);
    headlinesView_->setGeometry(L::sideMargin, L::headlinesTop, headlinesWidth, headlinesHeight);
    const int left = (L::width - L::inputWidth) / 2;
    inputField_->move(left, frame.inputTop);
    actionButton_->move(left, frame.buttonTop);
    setFixedSize(L::width, frame.height);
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
