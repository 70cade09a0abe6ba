/*
 * Guards connections with biometrics and a local fallback passcode, and lets the member turn this
 * on, off or change it. Each operation with a biometric prompt first checks whether biometrics can
 * be evaluated and goes to the passcode window if not. Prompt replies come back through evaluate()
 * on the main queue, while passcodes come from presenters that are held weakly. What is stored is
 * the passcode alone, so its presence is the lasting state that the operations share.
 */
#include "Auth/LocalAuthenticator.h"

#include "Auth/LocalAuthenticatorError.h"
#include "Core/NotificationNames.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/concurrency/NotificationCenter.h"

namespace velmora {

namespace {
const char* const tag = "[LocalAuthenticator] ";

std::string describe(const std::optional<platform::LAError>& error, const char* none) {
    return error ? error->localizedDescription : std::string(none);
}

// This code means that the member chose the fallback button of the prompt, which is a wish to use
// the passcode and not a failed attempt.
bool isUserFallback(const std::optional<platform::LAError>& error) {
    return error && error->code == platform::LAErrorCode::userFallback;
}
} // namespace

LocalAuthenticator::LocalAuthenticator(std::shared_ptr<LocalPasscodeStorage> passcodeStorage,
                                       std::shared_ptr<PasscodeValidator> passcodeValidator,
                                       std::shared_ptr<LocalAuthenticatorCopyProvider> copyProvider,
                                       ContextFactory makeContext, std::shared_ptr<LineLogger> logger)
    : passcodeStorage_(std::move(passcodeStorage)), passcodeValidator_(std::move(passcodeValidator)),
      copyProvider_(std::move(copyProvider)), makeContext_(std::move(makeContext)), logger_(std::move(logger)) {}

bool LocalAuthenticator::hasFallbackPasscode() { return passcodeStorage_->hasPasscode(); }

// An empty argument removes the passcode. The notification reports a change of presence, not of
// value: going from none to "1234" posts, while going from "1234" to "5678" does not.
void LocalAuthenticator::setFallbackPasscode(const std::optional<std::string>& passcode) {
    bool had = passcodeStorage_->hasPasscode();
    if (passcode) {
        passcodeStorage_->setPasscode(*passcode);
    } else {
        passcodeStorage_->removePasscode();
    }
    // The storage is asked again instead of relying on the argument, so a store or removal that
    // had no effect posts nothing.
    if (had != passcodeStorage_->hasPasscode()) {
        platform::NotificationCenter::defaultCenter().post(NotificationName::biometricsDidChangeKey);
    }
}

bool LocalAuthenticator::fallbackPasscodeMatches(const std::string& passcode) {
    return passcodeStorage_->matches(passcode);
}

// Called anew for each operation, so a prompt does not reuse the context of an earlier one. An
// empty factory means the system context, and the cancel title is set on either kind.
std::shared_ptr<platform::LAContext> LocalAuthenticator::makeContext() {
    auto context = makeContext_ ? makeContext_() : platform::SystemLAContext::make();
    context->setLocalizedCancelTitle(copyProvider_->cancelTitle());
    return context;
}

// The flow only selects the wording of the log line. The result is the context's own answer, and
// false sends the caller to its passcode path.
bool LocalAuthenticator::canEvaluateBiometrics(platform::LAContext& context, Flow flow) {
    std::optional<platform::LAError> error;
    bool can = context.canEvaluatePolicy(platform::LAPolicy::deviceOwnerAuthenticationWithBiometrics, error);
    if (error) {
        const char* what = flow == Flow::enable    ? "enable biometrics: "
                           : flow == Flow::disable ? "disable biometrics: "
                                                   : "authenticate: ";
        logger_->error(std::string(tag) + "An evaluation check error occured while trying to " + what +
                       error->localizedDescription);
    }
    return can;
}

// Shared by the three prompts. The answer is moved to the main queue whatever thread it comes on,
// so `reply` and the windows it opens run there, and the reply is dropped if the authenticator is
// gone by then.
void LocalAuthenticator::evaluate(
    const std::shared_ptr<platform::LAContext>& context, platform::LAPolicy policy, const std::string& reason,
    std::function<void(LocalAuthenticator&, bool, const std::optional<platform::LAError>&)> reply) {
    std::weak_ptr<LocalAuthenticator> weak = weak_from_this();
    // The context is kept alive until its reply has come.
    context->evaluatePolicy(policy, reason, [weak, context, reply](bool success, std::optional<platform::LAError> error) {
        platform::DispatchQueue::main()->async([weak, reply, success, error] {
            if (auto self = weak.lock()) reply(*self, success, error);
        });
    });
}

// Completion carries no result and is also called after a failed prompt, so a caller that needs
// the outcome has to ask hasFallbackPasscode.
void LocalAuthenticator::enableBiometrics(std::function<void()> completion) {
    auto context = makeContext();
    // Without usable biometrics the member can still protect connections, with a passcode alone.
    if (!canEvaluateBiometrics(*context, Flow::enable)) {
        enablePasscode(std::move(completion));
        return;
    }
    // The check above asks about biometrics, but the prompt uses the wider device-owner policy,
    // which in LocalAuthentication also accepts the account's password.
    evaluate(context, platform::LAPolicy::deviceOwnerAuthentication, copyProvider_->enableReason(),
             [completion](LocalAuthenticator& self, bool success, const std::optional<platform::LAError>& error) {
                 if (success) {
                     // A successful prompt stores nothing by itself; the next step asks for the
                     // passcode that is stored.
                     self.createFallbackPasscode(completion);
                     return;
                 }
                 self.logger_->error(std::string(tag) + "An error occured while trying to enable biometrics: " +
                                     describe(error, "No description"));
                 if (completion) completion();
             });
}

// Differs from enablePasscode only in the purpose given to the presenter; both store the passcode
// in the same way.
void LocalAuthenticator::createFallbackPasscode(std::function<void()> completion) {
    storeNewPasscode(LocalPasscodePurpose::of(LocalPasscodePurpose::Case::enableBiometrics), std::move(completion));
}

void LocalAuthenticator::enablePasscode(std::function<void()> completion) {
    storeNewPasscode(LocalPasscodePurpose::of(LocalPasscodePurpose::Case::enablePasscode), std::move(completion));
}

// Common last step of both ways to turn protection on. Nothing is stored until the presenter hands
// over a passcode.
void LocalAuthenticator::storeNewPasscode(const LocalPasscodePurpose& purpose, std::function<void()> completion) {
    auto presenter = setupUIPresenter.lock();
    if (!presenter) return;
    std::weak_ptr<LocalAuthenticator> weak = weak_from_this();
    presenter->showPasscode(purpose, [weak, completion](const std::string& passcode) {
        auto self = weak.lock();
        if (!self) return;
        // Validation comes before the store, so an exception from it leaves the stored state
        // unchanged and completion uncalled.
        self->passcodeValidator_->validate(passcode);
        self->setFallbackPasscode(passcode);
        if (completion) completion();
    });
}

// A successful prompt removes the passcode at once, the fallback button leads to the passcode
// window, and any other failure leaves everything as it was and only calls completion.
void LocalAuthenticator::disableBiometrics(std::function<void()> completion) {
    auto context = makeContext();
    if (!canEvaluateBiometrics(*context, Flow::disable)) {
        disablePasscode(std::move(completion));
        return;
    }
    // Here the policy is biometrics only, so the alternative to the sensor is the app's own
    // passcode and not the account's password.
    evaluate(context, platform::LAPolicy::deviceOwnerAuthenticationWithBiometrics, copyProvider_->disableReason(),
             [completion](LocalAuthenticator& self, bool success, const std::optional<platform::LAError>& error) {
                 if (success) {
                     self.setFallbackPasscode(std::nullopt);
                     if (completion) completion();
                     return;
                 }
                 self.logger_->error(std::string(tag) + "An error occured while trying to disable biometrics: " +
                                     describe(error, "No Description"));
                 if (isUserFallback(error)) {
                     self.disablePasscode(completion);
                 } else if (completion) {
                     completion();
                 }
             });
}

void LocalAuthenticator::disablePasscode(std::function<void()> completion) {
    // With no passcode stored there is nothing to turn off, so this counts as done and no window
    // is shown.
    if (!hasFallbackPasscode()) {
        if (completion) completion();
        return;
    }
    auto presenter = setupUIPresenter.lock();
    if (!presenter) return;
    std::weak_ptr<LocalAuthenticator> weak = weak_from_this();
    presenter->showPasscode(LocalPasscodePurpose::of(LocalPasscodePurpose::Case::disable),
                            [weak, completion](const std::string& passcode) {
                                auto self = weak.lock();
                                if (!self) return;
                                if (!self->fallbackPasscodeMatches(passcode)) {
                                    // The exception goes back to the presenter that called this
                                    // handler; the passcode stays stored and completion is not
                                    // called.
                                    throw LocalAuthenticatorError(LocalAuthenticatorError::Case::incorrectPasscode);
                                }
                                self->setFallbackPasscode(std::nullopt);
                                if (completion) completion();
                            });
}

// Asks for the old passcode and then, from inside that handler, for the new one. The old passcode
// stays valid until the new one has passed validation, so leaving the second window early changes
// nothing.
void LocalAuthenticator::changePasscode(std::function<void()> completion) {
    auto presenter = setupUIPresenter.lock();
    if (!presenter) return;
    std::weak_ptr<LocalAuthenticator> weak = weak_from_this();
    presenter->showPasscode(
        LocalPasscodePurpose::of(LocalPasscodePurpose::Case::changeOld), [weak, completion](const std::string& old) {
            auto self = weak.lock();
            if (!self) return;
            if (!self->fallbackPasscodeMatches(old)) {
                throw LocalAuthenticatorError(LocalAuthenticatorError::Case::incorrectPasscode);
            }
            // Locked again because the presenter is held weakly and may have gone since the first
            // window opened.
            auto inner = self->setupUIPresenter.lock();
            if (!inner) return;
            inner->showPasscode(LocalPasscodePurpose::of(LocalPasscodePurpose::Case::changeNew),
                                [weak, completion](const std::string& passcode) {
                                    auto strong = weak.lock();
                                    if (!strong) return;
                                    strong->passcodeValidator_->validate(passcode);
                                    // One passcode replaces another: no change notification.
                                    strong->passcodeStorage_->setPasscode(passcode);
                                    if (completion) completion();
                                });
        });
}

// Answers true after a successful prompt or a matching passcode. For example, with biometrics
// available and the fallback button pressed, the prompt fails with userFallback, the passcode
// window opens, and its result becomes the answer.
void LocalAuthenticator::authenticate(const std::string& gateway, std::function<void(bool)> completion) {
    auto context = makeContext();
    if (!canEvaluateBiometrics(*context, Flow::authenticate)) {
        authenticateWithPasscode(gateway, std::move(completion));
        return;
    }
    evaluate(context, platform::LAPolicy::deviceOwnerAuthenticationWithBiometrics, copyProvider_->connectReason(gateway),
             [gateway, completion](LocalAuthenticator& self, bool success, const std::optional<platform::LAError>& error) {
                 if (success) {
                     if (completion) completion(true);
                     return;
                 }
                 self.logger_->error(std::string(tag) + "An error occured while trying to authenticate: " +
                                     describe(error, "No description"));
                 // Only the fallback button opens the passcode window. A cancelled prompt or
                 // another error refuses the connection.
                 if (isUserFallback(error)) {
                     self.authenticateWithPasscode(gateway, completion);
                 } else if (completion) {
                     completion(false);
                 }
             });
}

void LocalAuthenticator::authenticateWithPasscode(const std::string& gateway, std::function<void(bool)> completion) {
    auto presenter = authUIPresenter.lock();
    if (!hasFallbackPasscode() || !presenter) {
        // Nothing to check against, or nobody to ask: the connection is refused.
        if (completion) completion(false);
        return;
    }
    // Shared between the handler and the check after showPasscode returns. It lives on the heap
    // because the presenter may keep its copy of the handler longer than this call lasts.
    auto answered = std::make_shared<bool>(false);
    std::weak_ptr<LocalAuthenticator> weak = weak_from_this();
    presenter->showPasscode(LocalPasscodePurpose::authenticate(gateway),
                            [weak, completion, answered](const std::string& passcode) {
                                auto self = weak.lock();
                                if (!self) return;
                                // A wrong passcode throws before the flag is set and without
                                // calling completion. If the presenter then calls the handler
                                // again with the right one, the flag becomes true, completion gets
                                // true, and the check at the end does not add a false.
                                if (!self->fallbackPasscodeMatches(passcode)) {
                                    throw LocalAuthenticatorError(LocalAuthenticatorError::Case::incorrectPasscode);
                                }
                                *answered = true;
                                if (completion) completion(true);
                            });
    // The window closed without an accepted passcode: the attempt fails instead of waiting.
    if (!*answered && completion) completion(false);
}

// Turns the answer around for callers that expect a failure flag: an authenticated member gives
// false, and a refusal gives true.
void LocalAuthenticator::confirmConnection(const std::string& gatewayName, std::function<void(bool failed)> completion) {
    authenticate(gatewayName, [completion](bool authenticated) {
        if (completion) completion(!authenticated);
    });
}

} // namespace velmora
