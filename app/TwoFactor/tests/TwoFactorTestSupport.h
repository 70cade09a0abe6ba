#pragma once

#include "TwoFactor/Auth2FAFlowUIPresenter.h"
#include "TwoFactor/Setup2FAFlowUIPresenter.h"
#include "Core/AnalyticsTracker.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::twofactortest {

class RecordingTallyra : public AnalyticsTracker {
public:
    void track(const std::string& category, const std::string& action, const std::string& label) override {
        events.push_back(category + "|" + action + "|" + label);
    }
    std::vector<std::string> events;
};

// Both flows' presenter: records every call in order and keeps what the screens would hold.
class RecordingPresenter : public Auth2FAFlowUIPresenter, public Setup2FAFlowUIPresenter {
public:
    void showVerifyCode(const TwoFactorAuthMethodData& method, const std::optional<TwoFactorAuthMethodData>& alternate,
                        std::shared_ptr<Auth2FAFlowCodeHandler> handler) override {
        calls.push_back("verify " + method.method.rawValue() + (alternate ? " alt " + alternate->method.rawValue() : ""));
        shownMethod = method;
        shownAlternate = alternate;
        codeHandler = std::move(handler);
    }
    void showRecoveryCodeEntry(const TwoFactorAuthMethodData& method, std::shared_ptr<Auth2FAFlowCodeHandler> handler) override {
        calls.push_back("recovery entry " + method.method.rawValue());
        shownMethod = method;
        codeHandler = std::move(handler);
    }
    void popToLastNonTwoFactorScreen() override { calls.push_back("pop"); }

    void showChooseMethod(bool forced, std::shared_ptr<Setup2FAChooseMethodHandler> handler) override {
        calls.push_back(forced ? "choose forced" : "choose");
        chooseHandler = std::move(handler);
    }
    void showPhoneNumber(std::shared_ptr<Setup2FAPhoneNumberHandler> handler) override {
        calls.push_back("phone");
        phoneHandler = std::move(handler);
    }
    void showVerifySMSSetup(const std::string& phoneNumber, std::shared_ptr<Setup2FASMSCodeHandler> handler) override {
        calls.push_back("verify sms setup " + phoneNumber);
        smsHandler = std::move(handler);
    }
    void showSuggestTOTPApp(std::shared_ptr<Setup2FASuggestTOTPAppHandler> handler) override {
        calls.push_back("suggest app");
        suggestHandler = std::move(handler);
    }
    void showQRCode(const TwoFactorActivationKey& key, std::function<void()> proceed) override {
        calls.push_back("qr");
        shownKey = key;
        proceedToVerification = std::move(proceed);
    }
    void showVerifyTOTPSetup(const TwoFactorActivationKey& key, std::shared_ptr<Setup2FATOTPCodeHandler> handler) override {
        calls.push_back("verify totp setup");
        shownKey = key;
        totpHandler = std::move(handler);
    }
    void showRecoveryCodes(const TwoFactorAuthMethod& method, const TwoFactorRecoveryCodesList& codes,
                           std::shared_ptr<Setup2FARecoveryCodesHandler> handler) override {
        calls.push_back("recovery codes " + method.rawValue() + " " + std::to_string(codes.codes.size()));
        recoveryHandler = std::move(handler);
    }
    void showDisableConfirmation(const TwoFactorAuthMethod& method, bool isLastMandatoryMethod, std::function<void()> accept,
                                 std::function<void()> decline) override {
        calls.push_back("confirm removal " + method.rawValue() + (isLastMandatoryMethod ? " last" : ""));
        acceptRemoval = std::move(accept);
        declineRemoval = std::move(decline);
    }
    void closeWindow() override { calls.push_back("close"); }
    void closeWindowAndSignOut() override {
        calls.push_back("close and sign out");
        if (onSignOut) onSignOut();
    }

    std::vector<std::string> calls;
    std::optional<TwoFactorAuthMethodData> shownMethod;
    std::optional<TwoFactorAuthMethodData> shownAlternate;
    std::optional<TwoFactorActivationKey> shownKey;
    std::shared_ptr<Auth2FAFlowCodeHandler> codeHandler;
    std::shared_ptr<Setup2FAChooseMethodHandler> chooseHandler;
    std::shared_ptr<Setup2FAPhoneNumberHandler> phoneHandler;
    std::shared_ptr<Setup2FASMSCodeHandler> smsHandler;
    std::shared_ptr<Setup2FASuggestTOTPAppHandler> suggestHandler;
    std::shared_ptr<Setup2FATOTPCodeHandler> totpHandler;
    std::shared_ptr<Setup2FARecoveryCodesHandler> recoveryHandler;
    std::function<void()> proceedToVerification;
    std::function<void()> acceptRemoval;
    std::function<void()> declineRemoval;
    std::function<void()> onSignOut;
};

} // namespace velmora::twofactortest
