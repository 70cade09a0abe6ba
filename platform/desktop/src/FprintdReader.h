#pragma once

#include "platform/desktop/LAPrompt.h"
#include "platform/desktop/LocalAuthentication.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

struct sd_bus;

namespace platform {

// One conversation with fprintd (net.reactivated.Fprint) over a bus connection the caller
// owns and uses on one thread. Every call is bounded by the call time-out.
class FprintdReader {
public:
    FprintdReader(sd_bus* bus, std::string userName, std::chrono::milliseconds callTimeout);

    // Whether the default reader can check one of the account's fingers; the reason when not
    // (no service or no reader: not available; no enrolled finger: not enrolled).
    std::optional<LAError> availability();

    struct Verification {
        std::chrono::milliseconds timeout;
        int maximumTries = 3;
        // A descriptor that becomes readable when the member chose something on the sheet,
        // and the choice (empty while none).
        int wakeDescriptor = -1;
        std::function<std::optional<LAPrompt::Choice>()> choice;
        // What the reader says, as it says it (on the calling thread).
        std::function<void(FingerprintScan)> onScan;
    };
    enum class Outcome { match, fallback, cancel, failed };
    struct Result {
        Outcome outcome = Outcome::failed;
        std::optional<LAError> error;  // for failed
    };
    // Claims the default reader, verifies any enrolled finger until a match, a choice on the
    // sheet, the tries or the time run out, or the reader or the service goes; then stops
    // and releases the reader (unless the service is gone).
    Result verify(const Verification& verification);

private:
    bool defaultDevice(std::string& path, std::optional<LAError>& error);
    bool call(const std::string& path, const char* member, const char* text, std::string* errorName,
              std::string* errorMessage);

    sd_bus* bus_;
    std::string userName_;
    std::chrono::milliseconds callTimeout_;
};

} // namespace platform
