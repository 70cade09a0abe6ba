/*
 * Lays out the code entry screen and leaves its decisions to VerifyCodeScreenLogic. Clicks,
 * background presses and showing go to the logic, and the logic answers through the view methods
 * below, which switch buttons, spinners, the countdown and error messages. Which bottom controls
 * exist depends on the logic's viewTypes, so those methods allow for missing ones. The logic is
 * connected last in the constructor and disconnected in the destructor.
 */
#include "UI/Screens/2FA/VerifyCodeViewController.h"

#include "Common/Views/Support/WindowTheme.h"
#include "Core/LocalizedString.h"
#include "UI/Screens/2FA/TwoFactorViews.h"

#include <QApplication>
#include <QMessageBox>
#include <QVBoxLayout>

namespace velmora {

using Type = VerifyCodeViewType;

// The adapter must not be null: its texts are read here, and the logic shares it.
VerifyCodeViewController::VerifyCodeViewController(std::shared_ptr<VerifyCodeAdapter> adapter, QWidget* parent)
    : QWidget(parent), logic_(std::make_shared<VerifyCodeScreenLogic>(adapter)) {
    TwoFactorViews::paintBackground(this);
    resize(TwoFactorViews::screenWidth, TwoFactorViews::screenHeight);
    headlinesView_ = new CenteredHeadlinesView(this);
    headlinesView_->setHeadlines(adapter->title(), {HeadlinesBodyItem(adapter->subtitle())});

    codeInputField_ = new CodeInput(VerifyCodeScreenLogic::codeLength, CodeInput::Format::numeric, this);
    codeInputField_->delegate = this;
    codeInputField_->setAutoreturnEnabled(logic_->isAutoreturnEnabled());

    // An empty strip under the input that gives the spinner a place when it is not shown on the
    // enable button.
    placeholder_ = new QWidget(this);
    placeholder_->setFixedSize(230, 28);

    bottomStackView_ = new QWidget(this);
    auto* bottom = new QVBoxLayout(bottomStackView_);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(8);
    // The order of viewTypes is the order of the controls from top to bottom. A type that is not
    // listed leaves its pointer unset.
    for (auto type : logic_->viewTypes) {
        switch (type) {
        case Type::placeholder:
            // Nothing to add: the placeholder strip is made above in every case and sits outside
            // this stack.
            break;
        case Type::enable:
            enableButton_ = new RoundedCTAButton(RoundedCTAButton::Style::primary);
            enableButton_->setTitle(adapter->buttonTitle());
            enableButton_->setFixedSize(230, 28);
            connect(enableButton_, &QAbstractButton::clicked, this, [this] { logic_->enableButtonPressed(); });
            bottom->addWidget(enableButton_, 0, Qt::AlignHCenter);
            break;
        case Type::resend:
            resendButton_ = TwoFactorViews::makeLinkButton(localizedString("resend_sms_code_button_title"), 230, 14);
            connect(resendButton_, &QPushButton::clicked, this, [this] { logic_->resendButtonPressed(); });
            bottom->addWidget(resendButton_, 0, Qt::AlignHCenter);
            break;
        case Type::timer:
            timerView_ = new CountdownTimerView(logic_->countdown());
            // Starts hidden; setCountdownShown later swaps it with the resend button.
            timerView_->hide();
            bottom->addWidget(timerView_, 0, Qt::AlignHCenter);
            break;
        case Type::alternateMethod:
            alternateMethodButton_ = TwoFactorViews::makeLinkButton(localizedString("2fa_use_alternate_sms_method_title"), 230, 14);
            connect(alternateMethodButton_, &QPushButton::clicked, this, [this] { logic_->alternateButtonPressed(); });
            bottom->addWidget(alternateMethodButton_, 0, Qt::AlignHCenter);
            break;
        case Type::recovery:
            recoveryButton_ = TwoFactorViews::makeLinkButton(localizedString("2fa_recovery_code_action_title"), 230, 14);
            connect(recoveryButton_, &QPushButton::clicked, this, [this] { logic_->recoveryButtonPressed(); });
            bottom->addWidget(recoveryButton_, 0, Qt::AlignHCenter);
            break;
        }
    }
    // Must follow the building of the controls, because from here on the logic can call the view
    // methods. The layout comes after viewDidLoad so that it takes in what that changed.
    logic_->setView(this);
    logic_->viewDidLoad();
    layOut();
}

VerifyCodeViewController::~VerifyCodeViewController() {
    // The cells may lose their focus while they go: this screen is no longer there to hear it.
    codeInputField_->delegate = nullptr;
    // The logic is held by a shared pointer and may outlive this widget, so it must not keep
    // pointing at it.
    logic_->setView(nullptr);
    progressIndicator_.stopAnimating();
    if (enableButton_) enableButton_->progressIndicator().stopAnimating();
}

// Runs on each showing, not just the first, so the logic hears viewWillAppear again when the
// screen comes back.
void VerifyCodeViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    logic_->viewWillAppear();
    layOut();
}

void VerifyCodeViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

void VerifyCodeViewController::layOut() {
    const int w = width();
    TwoFactorViews::placeHeadlines(headlinesView_, w);
    // Square cells as high as the input, 8 points apart.
    const int cells = codeInputField_->lenght();
    // Six cells, for example, would take 6 * 32 + 5 * 8 = 232, and on a 500 wide screen start at x
    // 134.
    const int inputWidth = cells * 32 + (cells - 1) * 8;
    codeInputField_->setGeometry((w - inputWidth) / 2, 172, inputWidth, 32);
    // The strip begins at 212, 8 below the bottom of the cells.
    placeholder_->move((w - placeholder_->width()) / 2, 172 + 32 + 8);
    const QSize bottom = bottomStackView_->sizeHint();
    // The stack is at least 230 wide and ends 24 above the bottom edge: at a height of 350, a
    // stack 60 high starts at 266.
    bottomStackView_->setGeometry((w - std::max(bottom.width(), 230)) / 2, height() - 24 - bottom.height(),
                                  std::max(bottom.width(), 230), bottom.height());
}

// Receives presses on the bare screen, and also those that a child widget leaves unhandled, since
// Qt passes them up to the parent.
void VerifyCodeViewController::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    logic_->backgroundClicked();
}

void VerifyCodeViewController::setEnableButtonActive(bool active) {
    if (!enableButton_) return;
    enableButton_->setActive(active);
    enableButton_->setEnabled(active);
    enableButton_->updateBackground();
    enableButton_->updateTitle();
}

void VerifyCodeViewController::setLinkButtonsEnabled(bool enabled) {
    // Entries are null for buttons this screen does not have.
    for (auto* button : {resendButton_, alternateMethodButton_, recoveryButton_}) {
        if (button) button->setEnabled(enabled);
    }
}

// The two places use separate indicators, so a spinner must be stopped with the same value it was
// started with. Without an enable button, a request for that place does nothing.
void VerifyCodeViewController::startSpinner(Spinner where) {
    if (where == Spinner::placeholder) {
        progressIndicator_.startAnimating(placeholder_);
    } else if (enableButton_) {
        enableButton_->progressIndicator().startAnimating(enableButton_->titleLabel());
    }
}

void VerifyCodeViewController::stopSpinner(Spinner where) {
    if (where == Spinner::placeholder) {
        progressIndicator_.stopAnimating();
    } else if (enableButton_) {
        enableButton_->progressIndicator().stopAnimating();
    }
}

void VerifyCodeViewController::endEditing() {
    // Clears the focus only when it lies inside this screen, so typing in another window is not
    // interrupted.
    if (auto* focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) focused->clearFocus();
}

void VerifyCodeViewController::showCodeTooltip(const std::string& message) {
    codeInputField_->tooltip()->show(message, this, codeInputField_);
}

// The timer and the resend button take turns. Hidden widgets do not count in the stack's size
// hint, so it is laid out again to keep its distance from the bottom edge.
void VerifyCodeViewController::setCountdownShown(bool shown) {
    if (timerView_) timerView_->setVisible(shown);
    if (resendButton_) resendButton_->setVisible(!shown);
    layOut();
}

void VerifyCodeViewController::showResendFailure(const std::string& message) {
    // The error's text, one "close" button. The text comes from the service, so it is
    // shown as plain text (the informative line of a message box may be read as markup).
    auto* alert = new QMessageBox(QMessageBox::Critical, QString(), QString(), QMessageBox::NoButton, this);
    alert->setTextFormat(Qt::PlainText);
    alert->setText(QString::fromStdString(message));
    WindowTheme::applyToAlert(alert);
    alert->addButton(QString::fromStdString(localizedString("close")), QMessageBox::AcceptRole);
    // open() returns at once instead of waiting for an answer, so the box lives on the heap and
    // deletes itself when closed.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // Blocks this window while the message is open, but leaves unrelated windows usable.
    alert->setWindowModality(Qt::WindowModal);
    resendAlert_ = alert;
    alert->open();
}

} // namespace velmora
