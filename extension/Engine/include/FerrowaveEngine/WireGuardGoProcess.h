#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace ferrowave::engine {

// One wireguard-go running in the foreground as our child. wireguard-go always looks for
// its control socket at /run/wireguard/<interface>.sock, so the child gets a mount namespace
// of its own in which a private runtime folder is bound over /run: two tunnels never share a
// control socket, and the host's /run is never touched. From outside, the socket is
// <runtimeFolder>/wireguard/<interface>.sock.
//
// The control socket is made and listening before wireguard-go starts, and handed to it
// (WG_UAPI_FD): a request sent at once waits in the socket's queue until wireguard-go is
// ready and then gets its answer, so nobody waits for the socket to appear.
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

    // Makes the control socket and starts the child; returns once wireguard-go has been
    // executed (it may still be getting ready: requests to the socket wait for it). Throws
    // EngineError (engineUnavailable) and leaves nothing running on failure.
    void start();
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
    // Why the child ended ("status 1", "signal 9"), once isRunning() has said false.
    std::string endText() const;

private:
    bool reap(bool block);
    void removeRuntimeFolder();

    Options options_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int exitStatus_ = 0;
};

} // namespace ferrowave::engine
