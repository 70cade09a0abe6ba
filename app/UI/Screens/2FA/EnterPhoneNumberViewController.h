#pragma once

#include "Common/Views/Buttons/RoundedCTAButton.h"
#include "Common/Views/CenteredHeadlinesView/CenteredHeadlinesView.h"
#include "Common/Views/PhoneInput/PhoneInput.h"
#include "TwoFactor/Setup2FAPhoneNumberHandler.h"
#include "UI/Screens/2FA/TwoFactorScreenController.h"

#include <QWidget>
#include <memory>

namespace velmora {

// The first screen of the SMS set-up: a country and a number of 5 to 15 digits, sent to
// the set-up flow as "+", the dialling code and the digits.
class EnterPhoneNumberViewController : public QWidget,
                                       public TwoFactorScreenController,
                                       private PhoneInputDelegate {
public:
    explicit EnterPhoneNumberViewController(std::weak_ptr<Setup2FAPhoneNumberHandler> handler,
                                            std::optional<std::string> region = std::nullopt, QWidget* parent = nullptr);
    ~EnterPhoneNumberViewController() override;

    std::weak_ptr<Setup2FAPhoneNumberHandler> delegate;

    PhoneInput* phoneInputField() const { return phoneInputField_; }
    RoundedCTAButton* actionButton() const { return actionButton_; }
    CenteredHeadlinesView* headlinesView() const { return headlinesView_; }

    void actionButtonPressed() { submitPhoneNumber(); }
    void prepareForReturn() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class FormatterDelegate;

    void phoneInputDidBeginEditing(PhoneInput&) override {}
    void phoneInputDidChange(PhoneInput&) override { phoneNumberDidChange(); }
    void phoneInputDidEndEditing(PhoneInput&) override { phoneNumberDidEndEditing(); }
    void phoneInputDidPressReturn(PhoneInput&) override;

    void phoneNumberDidChange();
    void phoneNumberDidEndEditing();
    void submitPhoneNumber();
    void endEditing();
    void setActionButtonActive(bool active);
    void setInputEnabled(bool enabled);
    std::string text() const;
    void layOut();

    std::shared_ptr<FormatterDelegate> formatterDelegate_;
    CenteredHeadlinesView* headlinesView_;
    PhoneInput* phoneInputField_;
    RoundedCTAButton* actionButton_;
    QWidget* bottomStackView_;
};

} // namespace velmora
