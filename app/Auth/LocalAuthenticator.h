#pragma once

#include "Auth/LocalAuthenticatorCopyProvider.h"
#include "Auth/LocalAuthenticatorSetupUIPresenter.h"
#include "Auth/LocalAuthenticatorUIPresenter.h"
#include "Auth/LocalPasscodeStorage.h"
#include "Auth/LocalVPNAuthenticator.h"
#include "Auth/PasscodeValidator.h"
#include "Core/Logger/LineLogger.h"

#include "platform/desktop/SystemLAContext.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

// Guards connections to the organization's own gateways: once switched on (a local
// passcode is stored), each such connection must be confirmed with the biometric sensor
// or the passcode. One app-wide object, used on the main queue; every completion runs on
// the main queue, at most once.
class LocalAuthenticator : public LocalAuthenticatorProtocol, public std::enable_shared_from_this<LocalAuthenticator> {
public:
    using ContextFactory = std::function<std::shared_ptr<platform::LAContext>()>;

    LocalAuthenticator(std::shared_ptr<LocalPasscodeStorage> passcodeStorage,
                       std::shared_ptr<PasscodeValidator> passcodeValidator,
                       std::shared_ptr<LocalAuthenticatorCopyProvider> copyProvider,
                       ContextFactory makeContext = platform::SystemLAContext::make,
                       std::shared_ptr<LineLogger> logger = LineLogger::shared());

    // Set by the app coordinator when it starts; while empty, flows that need the passcode
    // screen do nothing.
    std::weak_ptr<LocalAuthenticatorSetupUIPresenter> setupUIPresenter;
    std::weak_ptr<LocalAuthenticatorUIPresenter> authUIPresenter;

    // The stored passcode, which doubles as the switch. Storing one where there was none, or
    // removing it, posts "biometricsDidChangeKey"; replacing one posts nothing.
    bool hasFallbackPasscode();
    void setFallbackPasscode(const std::optional<std::string>& passcode);
    bool fallbackPasscodeMatches(const std::string& passcode);

    void enableBiometrics(std::function<void()> completion);
    void enablePasscode(std::function<void()> completion);
    void disableBiometrics(std::function<void()> completion);
    void disablePasscode(std::function<void()> completion);
    void changePasscode(std::function<void()> completion);
    // True when the member proved presence. Closing the passcode window answers false.
    void authenticate(const std::string& gateway, std::function<void(bool)> completion);

    // LocalAuthenticatorProtocol (the connection code's view).
    PasscodeStorage& passcodeStorage() override { return *passcodeStorage_; }
    void confirmConnection(const std::string& gatewayName, std::function<void(bool failed)> completion) override;

private:
    enum class Flow { enable, disable, authenticate };
    std::shared_ptr<platform::LAContext> makeContext();
    // Asks whether biometrics can be evaluated; logs the check's error for the flow.
    bool canEvaluateBiometrics(platform::LAContext& context, Flow flow);
    // Evaluates and hands the reply to the main queue, holding this object weakly.
    void evaluate(const std::shared_ptr<platform::LAContext>& context, platform::LAPolicy policy,
                  const std::string& reason,
                  std::function<void(LocalAuthenticator&, bool, const std::optional<platform::LAError>&)> reply);
    void createFallbackPasscode(std::function<void()> completion);
    void storeNewPasscode(const LocalPasscodePurpose& purpose, std::function<void()> completion);
    void authenticateWithPasscode(const std::string& gateway, std::function<void(bool)> completion);

    std::shared_ptr<LocalPasscodeStorage> passcodeStorage_;
    std::shared_ptr<PasscodeValidator> passcodeValidator_;
    std::shared_ptr<LocalAuthenticatorCopyProvider> copyProvider_;
    ContextFactory makeContext_;
    std::shared_ptr<LineLogger> logger_;
};

} // namespace velmora
