#pragma once

#include <functional>
#include <string>

namespace platform {

// What the fingerprint reader said while a check waits for a finger, as the sheet shows it.
enum class FingerprintScan {
    retryScan,          // the scan was unreadable
    swipeTooShort,
    fingerNotCentered,
    removeAndRetry,
    noMatch,            // a finger that is not enrolled; the reader waits again
};

// The sheet shown while the fingerprint reader waits: the reason, what the reader said last,
// a fallback button and a cancel button. Made by the application (its own window); every
// call comes on the main queue, and the choice is reported there, at most once.
class LAPrompt {
public:
    enum class Choice { fallback, cancel };
    // The fallback leads to the account password (the device-owner policy) rather than to
    // the caller's own passcode.
    enum class Fallback { passcode, accountPassword };

    virtual ~LAPrompt() = default;
    virtual void show(const std::string& reason, const std::string& cancelTitle, Fallback fallback,
                      std::function<void(Choice)> onChoice) = 0;
    virtual void update(FingerprintScan scan) = 0;
    // Closes the sheet without a choice (the check ended by itself).
    virtual void close() = 0;
};

} // namespace platform
