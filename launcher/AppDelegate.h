#pragma once

#include "platform/concurrency/NotificationCenter.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velmoralauncher {

// The login-item launcher: starts the application of its own installation unless it
// already runs, then waits until the application says launching has finished
// ("Velmora.TerminateLauncherApplication" with the application's identifier as object).
// Main queue only.
class AppDelegate {
public:
    static constexpr const char* terminateNotification = "Velmora.TerminateLauncherApplication";

    struct Environment {
        // The launcher's own identifier; none when it has none.
        std::function<std::optional<std::string>()> bundleIdentifier;
        // Whether the application with this identifier answers on its instance socket.
        std::function<bool(const std::string&)> isRunning;
        // Observes the distributed notification for exactly this object.
        std::function<platform::ObserverToken(const std::string& name, const std::string& object,
                                              std::function<void(const std::string& object)>)>
            observe;
        // The application program of this installation, and its start (false when it fails).
        std::function<std::filesystem::path()> applicationPath;
        std::function<bool(const std::filesystem::path&)> launch;
        // Ends the launcher; the sender as the platform's terminate would pass it.
        std::function<void(const std::string& sender)> terminate;
    };

    explicit AppDelegate(Environment environment);

    // The application's identifier: the own one without its last dot-separated piece
    // (empty pieces dropped).
    static std::string mainApplicationIdentifier(const std::string& ownIdentifier);

    void applicationDidFinishLaunching();
    void terminate(const std::optional<std::string>& notificationObject);

    bool isWaiting() const { return static_cast<bool>(observer_); }

private:
    Environment environment_;
    platform::ObserverToken observer_;
};

} // namespace velmoralauncher
