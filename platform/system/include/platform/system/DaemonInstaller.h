#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Stands where the privileged-helper installation stood: where systemd runs, enable and
// start the daemon's unit ("systemctl enable --now", through pkexec for an ordinary user,
// so an administrator approves); where no systemd runs, start the daemon program directly
// as root (only possible for a root caller). Either way the installation counts as done
// once the daemon's socket appears, within the time limit.
//
// Install only what is absent: callers install only when nobody listens on the socket
// (listenerPresent), and one installer tries at most once in a run of the application,
// so a refused or broken daemon never brings up the administrator prompt again and again.
class DaemonInstaller {
public:
    struct Options {
        std::string unitName;
        std::filesystem::path daemonProgram;
        std::vector<std::string> daemonArguments;
        std::filesystem::path socketPath;
        std::chrono::milliseconds timeout{std::chrono::seconds(10)};
        // Where systemd's runtime folder is looked for (a test can point elsewhere).
        std::filesystem::path systemdRuntime = "/run/systemd/system";
        // Begins the log lines ("[VPN][OpenVPNHelperSDK][VPNManager] ", for example).
        std::string logTag;
    };

    explicit DaemonInstaller(Options options) : options_(std::move(options)) {}

    // True when the daemon was installed and its socket appeared. A second call in the
    // same run answers false at once.
    bool install();
    // Whether something accepts connections on the socket now (the daemon is there).
    static bool listenerPresent(const std::filesystem::path& socketPath);

    // What a connect to the daemon's socket meets now. forbidden: the socket is there but
    // this process may not connect to it, as happens to a program whose session began
    // before its user joined the socket's group (the groups are fixed at log-in). Starting
    // the daemon again cannot help then; a new session can.
    enum class Reach { listening, absent, forbidden };
    static Reach reach(const std::filesystem::path& socketPath);

    // The daemon started directly by this installer, if any.
    std::optional<pid_t> startedDaemon() const;

private:
    bool runAndWait(const std::vector<std::string>& argv) const;
    bool waitForSocket() const;

    Options options_;
    mutable std::mutex mutex_;
    bool attempted_ = false;
    std::optional<pid_t> started_;
};

} // namespace platform
