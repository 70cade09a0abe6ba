/*
 * Asks for a phone number and has the handler send a code to it. Each edit clears the last error
 * and decides through EnterPhoneNumberRules whether the button can be pressed; the length error
 * waits until editing ends. Submitting locks the field and the button and starts the progress
 * indicator. A failure unlocks them and shows its text at the field, while prepareForReturn
 * unlocks them for a return to this screen.
 */
#include "UI/Screens/2FA/EnterPhoneNumberViewController.h"

#include "Core/LocalizedString.h"
#include "Common/Logic/CountrySearch.h"
#include "UI/Screens/2FA/Logic/EnterPhoneNumberRules.h"
#include "UI/Screens/2FA/TwoFactorViews.h"

#include "platform/base/ErrorObject.h"

#include <QPointer>
#include <QVBoxLayout>

namespace velmora {

// The formatter holds its delegate weakly; the screen is a widget, so a small shared
// object stands for it and forwards while the screen lives.
class EnterPhoneNumberViewController::FormatterDelegate : public PhoneNumberFormatterDelegate {
public:
    explicit FormatterDelegate(EnterPhoneNumberViewController* screen) : screen(screen) {}
    void formatterDidRejectInput() override {
        if (screen) {
            screen->phoneInputField_->showError(localizedString("2fa_verify_number_code_tooltip"), screen);
        }
    }
    QPointer<EnterPhoneNumberViewController> screen;
};

EnterPhoneNumberViewController::EnterPhoneNumberViewController(std::weak_ptr<Setup2FAPhoneNumberHandler> handler,
                                                               std::optional<std::string> region, QWidget* parent)
    : QWidget(parent), delegate(std::move(handler)), formatterDelegate_(std::make_shared<FormatterDelegate>(this)) {
    TwoFactorViews::paintBackground(this);
    resize(TwoFactorViews::screenWidth, TwoFactorViews::screenHeight);
    headlinesView_ = new CenteredHeadlinesView(this);
    headlinesView_->setHeadlines(localizedString("enter_phone_number_title"),
                                 {HeadlinesBodyItem(localizedString("enter_phone_number_subtitle"))});

    auto formatter = std::make_shared<PhoneNumberFormatter>();
    // The formatter's reference is weak, so the screen's own member is what keeps this object
    // alive.
    formatter->delegate = formatterDelegate_;
    phoneInputField_ = new PhoneInput(loadPhoneNumberCountries("en-US"), formatter,
                                      std::make_shared<CountrySearch>(std::vector<std::string>{"+"}), 15, region, this);
    phoneInputField_->delegate = this;
    phoneInputField_->setFixedSize(230, 32);

    bottomStackView_ = new QWidget(this);
    auto* bottom = new QVBoxLayout(bottomStackView_);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(8);
    actionButton_ = new RoundedCTAButton(RoundedCTAButton::Style::primary);
    actionButton_->setTitle(localizedString("send_sms_code_button_title"));
    actionButton_->setFixedSize(230, 28);
    connect(actionButton_, &QAbstractButton::clicked, this, [this] { actionButtonPressed(); });
    bottom->addWidget(actionButton_, 0, Qt::AlignHCenter);
    bottom->addWidget(TwoFactorViews::makeLabel(localizedString("send_sms_code_note_title"),
                                                Font::appFont(AppFont::sfProTextRegular, 11), Color::white(0.6)));
    setActionButtonActive(false);
    layOut();
}

// The child widgets are deleted by QWidget's destructor, after this body, when this class's part
// of the screen is already gone. Their ways back into the screen are therefore cut here.
EnterPhoneNumberViewController::~EnterPhoneNumberViewController() {
    phoneInputField_->delegate = nullptr;  // the field may lose its focus while it goes
    formatterDelegate_->screen = nullptr;
    actionButton_->progressIndicator().stopAnimating();
}

void EnterPhoneNumberViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    layOut();  // the headlines know their height once polished
}

void EnterPhoneNumberViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

// Centres the field and the bottom block and keeps the block 24 above the lower edge. At 500 by
// 400 with a block 60 high, the 230 wide field starts at x 135 and the block at (100, 316).
void EnterPhoneNumberViewController::layOut() {
    const int w = width();
    TwoFactorViews::placeHeadlines(headlinesView_, w);
    phoneInputField_->move((w - phoneInputField_->width()) / 2, 172);
    const QSize bottom = bottomStackView_->sizeHint();
    bottomStackView_->setGeometry((w - 300) / 2, height() - 24 - bottom.height(), 300, bottom.height());
}

std::string EnterPhoneNumberViewController::text() const { return phoneInputField_->textField()->text().toStdString(); }

// Sets the button's own active state and Qt's enabled state together, then refreshes its look, so
// that it does not look pressable while it is disabled.
void EnterPhoneNumberViewController::setActionButtonActive(bool active) {
    actionButton_->setActive(active);
    actionButton_->setEnabled(active);
    actionButton_->updateBackground();
    actionButton_->updateTitle();
}

void EnterPhoneNumberViewController::setInputEnabled(bool enabled) {
    auto* button = phoneInputField_->countryCodeButton();
    // A plain field, so nothing redraws by itself; the title is refreshed by the next call.
    button->isEnabled = enabled;
    button->updateTitle();
    phoneInputField_->textField()->setEnabled(enabled);
}

// Runs on each change of the number. An error from an earlier check or a failed send is cleared
// first, since it was about the old text.
void EnterPhoneNumberViewController::phoneNumberDidChange() {
    phoneInputField_->setCurrentState(PhoneInput::InputState::valid);
    phoneInputField_->update();
    phoneInputField_->tooltip()->dismiss();
    setActionButtonActive(EnterPhoneNumberRules::canSubmit(text(), phoneInputField_->phoneNumberCountry() != nullptr));
}

void EnterPhoneNumberViewController::phoneNumberDidEndEditing() {
    if (EnterPhoneNumberRules::showsLengthErrorAtEndOfEditing(text())) {
        phoneInputField_->showError(localizedString("2fa_invalid_phone_number_tooltip"), this);
    }
}

void EnterPhoneNumberViewController::phoneInputDidPressReturn(PhoneInput&) {
    // Return submits only what the button would; otherwise it ends editing, which runs
    // the length check, and sends nothing.
    if (EnterPhoneNumberRules::canSubmit(text(), phoneInputField_->phoneNumberCountry() != nullptr)) {
        submitPhoneNumber();
    } else {
        endEditing();
    }
}

// Editing ends first, while the field is still enabled. The lock and the indicator come before the
// request because a handler may answer before its call returns; locking afterwards would undo the
// unlocking done in the callback.
void EnterPhoneNumberViewController::submitPhoneNumber() {
    endEditing();
    setInputEnabled(false);
    setActionButtonActive(false);
    actionButton_->progressIndicator().startAnimating(actionButton_->titleLabel());
    auto handler = delegate.lock();
    if (!handler) return;
    const std::string number = phoneInputField_->formatter().fullNumber(text());
    // The answer may come after the screen has been closed; the pointer is null by then and the
    // answer is dropped.
    QPointer<EnterPhoneNumberViewController> weak(this);
    // Only failures come back this way. Without one the screen stays locked until
    // prepareForReturn.
    handler->sendVerificationCode(number, [weak](std::exception_ptr error) {
        if (!weak) return;
        weak->setInputEnabled(true);
        weak->setActionButtonActive(true);
        weak->actionButton_->progressIndicator().stopAnimating();
        weak->phoneInputField_->showError(platform::ErrorObject::from(error).localizedDescription, weak);
    });
}

// Lifts the lock that submitting set. The field is enabled before it is focused, because a
// disabled widget cannot take the focus. The button needs no new check, as the number could not be
// edited during the lock.
void EnterPhoneNumberViewController::prepareForReturn() {
    setInputEnabled(true);
    setActionButtonActive(true);
    phoneInputField_->focus();
    actionButton_->progressIndicator().stopAnimating();
}

// A click on the bare background ends editing, which may bring up the length error.
void EnterPhoneNumberViewController::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    endEditing();
}

void EnterPhoneNumberViewController::endEditing() {
    // Leaving the field runs the end-of-editing check (through the phone input).
    auto* field = phoneInputField_->textField();
    // Clearing the focus of a field that does not have it triggers nothing, so in that case the
    // check is called directly.
    if (field->hasFocus()) {
        field->clearFocus();
    } else {
        phoneNumberDidEndEditing();
    }
}

} // namespace velmora
