/*
 * Turns down each biometric check with the same error: the direct query and the asynchronous
 * evaluation both take it from one helper, so callers meet one code and message whichever way they
 * ask.
 */
#include "platform/LocalAuthentication.h"

#include "platform/DispatchQueue.h"

namespace platform {

namespace {
LAError unavailable() {
    return LAError{LAErrorCode::biometryNotAvailable, "Biometric authentication is not available on this device."};
}
} // namespace

void SystemLAContext::setLocalizedCancelTitle(const std::string& title) { cancelTitle_ = title; }

bool SystemLAContext::canEvaluatePolicy(LAPolicy, std::optional<LAError>& error) {
    error = unavailable();
    return false;
}

void SystemLAContext::evaluatePolicy(LAPolicy, const std::string&,
                                     std::function<void(bool success, std::optional<LAError> error)> reply) {
    // The reply never comes on the caller's stack, as with the system's own check.
    DispatchQueue::global()->async([reply = std::move(reply)] {
        // An empty reply is skipped, since calling an empty std::function throws.
        if (reply) reply(false, unavailable());
    });
}

std::shared_ptr<LAContext> SystemLAContext::make() { return std::make_shared<SystemLAContext>(); }

} // namespace platform
