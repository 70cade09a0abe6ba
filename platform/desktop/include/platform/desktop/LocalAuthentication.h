#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// Proof of the member's presence on this machine: a biometric check, or biometrics with
// the account password as the system's own fallback. Stands where the macOS local
// authentication context stood.
enum class LAPolicy { deviceOwnerAuthenticationWithBiometrics, deviceOwnerAuthentication };

// The error codes of a failed check, as the callers know them.
enum class LAErrorCode : int {
    authenticationFailed = -1,
    userCancel = -2,
    userFallback = -3,
    systemCancel = -4,
    passcodeNotSet = -5,
    biometryNotAvailable = -6,
    biometryNotEnrolled = -7,
    biometryLockout = -8,
    appCancel = -9,
    notInteractive = -1004,
};

struct LAError {
    LAErrorCode code = LAErrorCode::authenticationFailed;
    std::string localizedDescription;
};

// One check. A new context is made for every flow.
class LAContext {
public:
    virtual ~LAContext() = default;

    // The title of the sheet's cancel button.
    virtual void setLocalizedCancelTitle(const std::string& title) = 0;
    // Whether the policy can be evaluated here; when not, the reason in error.
    virtual bool canEvaluatePolicy(LAPolicy policy, std::optional<LAError>& error) = 0;
    // Shows the system's check with the reason; the reply may come on any thread, once.
    virtual void evaluatePolicy(LAPolicy policy, const std::string& localizedReason,
                                std::function<void(bool success, std::optional<LAError> error)> reply) = 0;
};

} // namespace platform
