#pragma once

#include "platform/desktop/LocalAuthentication.h"

#include <chrono>
#include <optional>
#include <string>

struct sd_bus;

namespace platform {

// polkit's authority (org.freedesktop.PolicyKit1) asked about this very connection (its
// unique bus name as the subject, so the answer cannot be about another process), over a
// bus connection the caller owns and uses on one thread.
class PolkitAuthority {
public:
    PolkitAuthority(sd_bus* bus, std::string action);

    // Whether the action could be granted at all (granted, or granted after the password):
    // nothing is asked. The reason when not (no authority, action not installed, refused).
    std::optional<LAError> availability(std::chrono::milliseconds timeout);
    // Asks the desktop's authentication agent for the account's password. Success when
    // granted; no agent → not available; dismissed → cancelled by the user; a wait past the
    // limit is cancelled at the authority and answers a system cancel.
    std::optional<LAError> authenticate(std::chrono::milliseconds timeout);

private:
    struct Answer {
        bool authorized = false;
        bool challenge = false;
        bool dismissed = false;
    };
    // The authority's answer, or the error of the call (timedOut set when it was the wait).
    std::optional<Answer> check(bool interactive, std::chrono::milliseconds timeout, const std::string& cancellationId,
                                std::string& error, bool& timedOut);

    sd_bus* bus_;
    std::string action_;
};

} // namespace platform
