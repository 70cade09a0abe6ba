#pragma once

#include "platform/desktop/LAPrompt.h"
#include "platform/desktop/LocalAuthentication.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// This machine's context, over the system's own services on the system bus:
// - biometrics: fprintd (net.reactivated.Fprint). The policy can be evaluated when a default
//   reader exists and the account has enrolled fingers; an evaluation claims the reader,
//   verifies any enrolled finger while our sheet (LAPrompt) shows the reason and what the
//   reader says, and releases the reader on every path;
// - the device owner: the same fingerprint check whose fallback is the account password,
//   asked by the desktop's own polkit agent (CheckAuthorization on an action of ours whose
//   implicit authorization is auth_self); straight to the password without a reader.
// Every wait is bounded; a reply comes on a thread of the context's own, once.
class SystemLAContext final : public LAContext {
public:
    struct Options {
        // The bus at this address (tests run a private one); the system bus when empty.
        std::optional<std::string> busAddress;
        // Makes the fingerprint sheet. Without one, biometrics are not offered: there would be
        // no way to fall back or cancel.
        std::function<std::shared_ptr<LAPrompt>()> makePrompt;
        // The polkit action whose implicit authorization asks the account's own password.
        std::string accountPasswordAction = "com.quillon.macos.crewvane.confirm-presence";
        // One call to a service; an answer later than this counts as none.
        std::chrono::milliseconds callTimeout{std::chrono::seconds(5)};
        // How long the reader waits for a matching finger before the check is given up.
        std::chrono::milliseconds verifyTimeout{std::chrono::seconds(30)};
        // How long the desktop's password dialog may stay open.
        std::chrono::milliseconds passwordTimeout{std::chrono::minutes(5)};
        // Scans of a finger that is not enrolled before the check fails (the desktop's own
        // login gives three tries as well).
        int maximumTries = 3;
    };

    SystemLAContext();
    explicit SystemLAContext(Options options);
    ~SystemLAContext() override;

    void setLocalizedCancelTitle(const std::string& title) override;
    bool canEvaluatePolicy(LAPolicy policy, std::optional<LAError>& error) override;
    void evaluatePolicy(LAPolicy policy, const std::string& localizedReason,
                        std::function<void(bool success, std::optional<LAError> error)> reply) override;

    // A context with the process's default options.
    static std::shared_ptr<LAContext> make();
    // The options make() uses; the program sets its sheet once, at start.
    static void setDefaultOptions(Options options);

private:
    Options options_;
    std::string cancelTitle_;
};

} // namespace platform
