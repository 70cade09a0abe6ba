#pragma once

#include "ParamsBuilder.h"

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

namespace openvpnhelper {

// One OpenVPN process with the helper's command line, waiting for its configuration on its
// standard input. It is started ahead of a connect, so that a connect does not wait for
// OpenVPN to load; until it is handed its configuration it has done nothing but load (no
// socket, no device, no management interface), and without one it ends by itself (the end
// of its input is an empty configuration, which OpenVPN refuses). A process nobody took is
// ended with the object.
class OpenVPNProcess {
public:
    // Throws std::system_error when it cannot be started.
    static std::unique_ptr<OpenVPNProcess> launch(const ParamsBuilder& params);
    ~OpenVPNProcess();
    OpenVPNProcess(const OpenVPNProcess&) = delete;
    OpenVPNProcess& operator=(const OpenVPNProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Still waiting (it has not ended).
    bool waiting() const;
    // Writes the configuration and closes the input; false when OpenVPN did not take it all
    // within the limit (it ended, or stopped reading).
    bool configure(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Hands over the process and its output pipes; the object then ends nothing.
    void release(pid_t& pid, int& out, int& err);

private:
    OpenVPNProcess() = default;

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
};

} // namespace openvpnhelper
