#pragma once

#include "API/API.h"
#include "Core/AppSettings.h"
#include "LocalDatabase/Stores/OrganizationSettingsRepository.h"
#include "TwoFactor/Setup2FAFlowUIPresenter.h"
#include "TwoFactor/TwoFactorConfigurationRepository.h"
#include "TwoFactor/TwoFactorSetupFlowProtocol.h"

#include <memory>
#include <optional>

namespace velmora {

// Turns a method on (the whole set-up, or one method) or off for the member. The screens are
// shown by the presenter and call back through the handler interfaces; every request answer
// reaches the flow on the main queue, holding it weakly. The screens on show hold the flow;
// what waits on its seal must not, or an abandoned set-up would keep itself alive.
class Setup2FAFlow : public TwoFactorSetupFlowProtocol,
                     public Setup2FAChooseMethodHandler,
                     public Setup2FAPhoneNumberHandler,
                     public Setup2FASMSCodeHandler,
                     public Setup2FASuggestTOTPAppHandler,
                     public Setup2FATOTPCodeHandler,
                     public Setup2FARecoveryCodesHandler,
                     public std::enable_shared_from_this<Setup2FAFlow> {
public:
    Setup2FAFlow(std::shared_ptr<API> api, std::shared_ptr<AppSettings> appSettings,
                 std::shared_ptr<OrganizationSettingsRepository> organizationSettingsRepository,
                 std::shared_ptr<TwoFactorConfigurationRepository> twoFactorConfigurationRepository,
                 std::shared_ptr<AnalyticsTracker> tallyra, std::weak_ptr<Setup2FAFlowUIPresenter> uiPresenter = {});
    // A set-up still open when the flow goes (its screens closed midway, nothing left to
    // answer) ends as a cancelled one: whoever waits on it hears so.
    ~Setup2FAFlow() override;

    const std::optional<std::string>& setupToken() const override { return setupToken_; }
    void setSetupToken(std::optional<std::string> token) override { setupToken_ = std::move(token); }
    std::shared_ptr<AnalyticsTracker> tallyra() const override { return tallyra_; }
    void beginSetup(platform::Seal<void> seal, bool forced) override;
    void beginSMSSetup(platform::Seal<void> seal) override;
    void beginTOTPSetup(platform::Seal<void> seal) override;
    void disableMethod(platform::Seal<std::optional<TwoFactorSetupToken>> seal, TwoFactorAuthMethod method) override;

    void chooseTOTPMethod() override;
    void chooseSMSMethod() override;
    void sendVerificationCode(const std::string& phoneNumber, TwoFactorErrorCallback onError) override;
    void verifySMSCode(const std::string& code, TwoFactorErrorCallback onError) override;
    void resendSMSCode(const std::string& phoneNumber, TwoFactorSuccessCallback onSuccess,
                       TwoFactorErrorCallback onError) override;
    void fetchActivationKey(TwoFactorSuccessCallback onSuccess, TwoFactorErrorCallback onError) override;
    void proceedToTOTPVerification(const TwoFactorActivationKey& key);
    void verifyTOTPCode(const std::string& code, const TwoFactorActivationKey& key, TwoFactorErrorCallback onError) override;
    void completeSetup() override;

    // The method is the only enabled one and the organization forces two-factor sign-in.
    bool isLastMandatoryMethod() const;

    const std::shared_ptr<API> api;
    const std::shared_ptr<AppSettings> appSettings;
    const std::shared_ptr<OrganizationSettingsRepository> organizationSettingsRepository;
    const std::shared_ptr<TwoFactorConfigurationRepository> twoFactorConfigurationRepository;
    std::weak_ptr<Setup2FAFlowUIPresenter> uiPresenter;
    std::optional<platform::Seal<void>> seal;

private:
    void track(const std::string& action, const std::string& label = "");
    void handleRequestFailure(std::exception_ptr error, const TwoFactorErrorCallback& onError);
    void activate(TwoFactorAuthMethod::Method method, std::optional<std::string> activationToken, const std::string& code,
                  TwoFactorErrorCallback onError);
    void finishSetup(TwoFactorAuthMethod::Method method, const std::optional<TwoFactorRecoveryCodesList>& codes);
    void confirmDisable(const TwoFactorAuthMethod& method, bool lastMandatory,
                        platform::Seal<std::optional<TwoFactorSetupToken>> resolver);
    void cancelDisable(platform::Seal<std::optional<TwoFactorSetupToken>> resolver);

    const std::shared_ptr<AnalyticsTracker> tallyra_;
    std::optional<std::string> setupToken_;
};

} // namespace velmora
