#pragma once

#include "OpenVPNHelperSDK/HelperInstaller.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace openvpnhelper {

// The Linux form of the helper installation: where systemd runs, enable and start the
// helper's unit ("systemctl enable --now", through pkexec for an ordinary user, so the
// user is asked for an administrator's approval); where no systemd runs, start the
// daemon program directly as root (only possible for a root caller). Either way the
// installation counts as done once the helper's socket appears, within the time limit.
class DaemonHelperInstaller final : public HelperInstaller {
public:
    struct Options {
        std::string unitName;
        std::filesystem::path daemonProgram;
        std::vector<std::string> daemonArguments;
        std::filesystem::path socketPath;
        std::chrono::milliseconds timeout{std::chrono::seconds(10)};
        // Where systemd's runtime folder is looked for (a test can point elsewhere).
        std::filesystem::path systemdRuntime = "/run/systemd/system";
    };

    static Options defaultOptions();

    explicit DaemonHelperInstaller(Options options) : options_(std::move(options)) {}
    bool installHelper() override;

    // The daemon started directly by this installer, if any.
    std::optional<pid_t> startedDaemon() const;

private:
    bool runAndWait(const std::vector<std::string>& argv) const;
    bool waitForSocket() const;

    Options options_;
    mutable std::mutex mutex_;
    std::optional<pid_t> started_;
};

} // namespace openvpnhelper
