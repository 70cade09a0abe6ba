#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace ferrowave::engine {

// One wireguard-go running in the foreground as our child. wireguard-go always puts its
// control socket at /run/wireguard/<interface>.sock, so the child gets a mount namespace of
// its own in which a private runtime folder is bound over /run: two tunnels never share a
// control socket, and the host's /run is never touched. From outside, the socket is
// <runtimeFolder>/wireguard/<interface>.sock.
class WireGuardGoProcess {
public:
    struct Options {
        std::filesystem::path executable;    // wireguard-go
        std::string interfaceName;           // the TUN device to create
        std::filesystem::path runtimeFolder; // private, created 0700 by start()
        // When set, the child joins this network namespace ("/run/netns/<name>") first.
        std::optional<std::filesystem::path> networkNamespace;
        std::string logLevel = "error";      // wireguard-go's LOG_LEVEL: error, verbose or silent
    };

    explicit WireGuardGoProcess(Options options);
    ~WireGuardGoProcess(); // stops the child if it still runs
    WireGuardGoProcess(const WireGuardGoProcess&) = delete;
    WireGuardGoProcess& operator=(const WireGuardGoProcess&) = delete;

    // Starts the child and waits until its control socket accepts connections. Throws
    // EngineError (engineUnavailable, engineExited) and leaves nothing running on failure.
    void start(std::chrono::milliseconds socketTimeout = std::chrono::seconds(5));
    // SIGTERM, up to `grace` for the child to end, then SIGKILL; always reaps it and removes
    // the runtime folder. Returns true when it ended on SIGTERM.
    bool stop(std::chrono::milliseconds grace = std::chrono::seconds(3));
    // False once the child has ended (it is reaped then).
    bool isRunning();

    pid_t pid() const { return pid_; }
    const std::string& interfaceName() const { return options_.interfaceName; }
    std::filesystem::path socketPath() const;
    // The last lines wireguard-go wrote (its log), for error messages.
    std::string logTail(size_t maxBytes = 2000) const;

private:
    bool reap(bool block);
    void removeRuntimeFolder();

    Options options_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int exitStatus_ = 0;
};

} // namespace ferrowave::engine
