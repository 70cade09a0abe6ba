#pragma once

#include "UI/Screens/2FA/Logic/CountdownTimer.h"
#include "UI/Screens/2FA/Logic/VerifyCodeViewDataProvider.h"

#include "platform/concurrency/Clock.h"

#include <memory>
#include <optional>
#include <string>

namespace velmora {

// What the verify-code screen's decisions drive in its widgets.
class VerifyCodeView {
public:
    enum class Spinner { placeholder, enableButton };
    virtual ~VerifyCodeView() = default;
    virtual std::string code() const = 0;
    virtual bool isCodeInputEditing() const = 0;
    virtual void setCodeInputEnabled(bool enabled) = 0;
    // Active and enabled, or inactive and disabled (background and title redrawn).
    virtual void setEnableButtonActive(bool active) = 0;
    // The resend, alternate-method and recovery-code buttons.
    virtual void setLinkButtonsEnabled(bool enabled) = 0;
    virtual void startSpinner(Spinner where) = 0;
    virtual void stopSpinner(Spinner where) = 0;
    virtual void endEditing() = 0;
    virtual void clearCode() = 0;
    virtual void focusFirstEmptyCell() = 0;
    virtual void showCodeTooltip(const std::string& message) = 0;
    // The code input's own fade-out; fadeOnlyWhenShown: only when it is on screen.
    virtual void hideCodeTooltip() = 0;
    // The resend button and the countdown alternate.
    virtual void setCountdownShown(bool shown) = 0;
    virtual void setCountdownText(const std::string& text) = 0;
    virtual void showResendFailure(const std::string& message) = 0;
};

// The verify-code screen's decisions: which parts it has, when a code is submitted, the
// busy and idle states, failures and the resend countdown. One per screen; the callbacks
// it hands the adapter hold it weakly.
class VerifyCodeScreenLogic : public std::enable_shared_from_this<VerifyCodeScreenLogic> {
public:
    static constexpr int codeLength = 6;
    static constexpr int resendCountdownSeconds = 60;

    explicit VerifyCodeScreenLogic(std::shared_ptr<VerifyCodeAdapter> adapter);

    void setView(VerifyCodeView* view) { view_ = view; }

    // After the view loaded: records which parts exist and starts an SMS screen's countdown.
    void viewDidLoad();
    void viewWillAppear();

    void enableButtonPressed();
    void resendButtonPressed();
    void alternateButtonPressed();
    void recoveryButtonPressed();
    void backgroundClicked();

    void codeInputDidBeginEditing();
    void codeInputDidChange();
    void codeInputDidPressReturn();
    void codeInputDidReceiveInvalidCharacter();

    void enableControls();
    void disableControls();

    const std::shared_ptr<VerifyCodeAdapter> adapter;
    const VerifyCodeViewDataProvider dataProvider;
    const std::vector<VerifyCodeViewType> viewTypes;
    bool has(VerifyCodeViewType type) const;
    bool isAuth() const { return adapter->flow().kind == VerifyCodeFlow::Kind::auth; }
    // Auto-return: the sign-in screen submits on the sixth digit; set-up waits for the button.
    bool isAutoreturnEnabled() const { return !has(VerifyCodeViewType::enable); }

    std::optional<platform::WallTime> resendDate;
    CountdownTimer& countdown() { return countdown_; }
    bool isBusy() const { return busy_; }

private:
    void submitCode();
    void startResendCountdown();
    VerifyCodeView::Spinner submitSpinner() const;

    VerifyCodeView* view_ = nullptr;
    CountdownTimer countdown_;
    bool busy_ = false;
};

} // namespace velmora
