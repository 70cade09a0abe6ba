#pragma once

#include <optional>
#include <string>

namespace platform {

// The application's view of its software updater: automatic scheduled checks, whether a
// check may start now, starting the updater, background and user-initiated checks, and
// automatic installation.
class Updater {
public:
    virtual ~Updater() = default;
    virtual bool automaticChecksEnabled() const = 0;
    virtual void setAutomaticChecksEnabled(bool enabled) = 0;
    virtual bool canCheckNow() const = 0;
    // The error's description when the updater cannot start.
    virtual std::optional<std::string> startUpdating() = 0;
    virtual void checkInBackground() = 0;
    virtual void checkWithUserInterface() = 0;
    virtual bool automaticInstallEnabled() const = 0;
    virtual void setAutomaticInstallEnabled(bool enabled) = 0;
};

} // namespace platform
