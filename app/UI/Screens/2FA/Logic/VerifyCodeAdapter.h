#pragma once

#include "Models/TwoFactorAuthMethod.h"
#include "TwoFactor/TwoFactorAuthMethodData.h"
#include "TwoFactor/TwoFactorCallbacks.h"

#include <optional>
#include <string>

namespace velmora {

// Which flow a verify-code screen serves: a method being set up, or signing in with a
// method (and the other usable method, when the account has one).
struct VerifyCodeFlow {
    enum class Kind { setup, auth };

    static VerifyCodeFlow setup(TwoFactorAuthMethod::Method method) { return {Kind::setup, method, std::nullopt}; }
    static VerifyCodeFlow auth(TwoFactorAuthMethod::Method method, std::optional<TwoFactorAuthMethodData> alternate) {
        return {Kind::auth, method, std::move(alternate)};
    }

    Kind kind;
    TwoFactorAuthMethod::Method method;
    std::optional<TwoFactorAuthMethodData> alternateMethod;
};

// Everything flow-specific of the verify-code screen. The adapters hold their flow weakly:
// once it is gone every forwarding operation does nothing and no callback is ever called.
class VerifyCodeAdapter {
public:
    virtual ~VerifyCodeAdapter() = default;
    virtual std::string title() const = 0;
    virtual std::string subtitle() const = 0;
    virtual std::string buttonTitle() const = 0;
    virtual VerifyCodeFlow flow() const = 0;
    // Submits six digits; success is not reported (the flow shows its next screen).
    virtual void verify(const std::string& code, TwoFactorErrorCallback onFailure) = 0;
    // Asks for a new SMS; at most one callback runs.
    virtual void resendCode(TwoFactorSuccessCallback onSuccess, TwoFactorErrorCallback onFailure) = 0;
    virtual void useAlternateMethod() = 0;
    virtual void useRecoveryCode() = 0;
};

// A template's first "%@" or "%d" replaced by the value (the template unchanged without one).
std::string formatLocalizedTemplate(const std::string& localizedTemplate, const std::string& value);

} // namespace velmora
