#pragma once

#include "platform/tunnels/NETunnelProviderProtocol.h"
#include "platform/tunnels/NETunnelSlots.h"

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <sys/types.h>

namespace platform {

enum class NEProviderStopReason : int {
    none = 0, userInitiated = 1, providerFailed = 2, noNetworkAvailable = 3, unrecoverableNetworkChange = 4,
    providerDisabled = 5, authenticationCanceled = 6, configurationFailed = 7, idleTimeout = 8,
    configurationDisabled = 9, configurationRemoved = 10, superceded = 11, userLogout = 12, userSwitch = 13,
    connectionFailed = 14, sleep = 15, appUpdate = 16,
};

// The base class of a packet-tunnel provider inside a provider program: the host
// (NEProvider) gives it the profile's protocol configuration and asks it to start and
// stop the tunnel; its completions go back to the packet-tunnel backend. prepare, start
// and stop are called one after the other on the host's thread that reads the backend's
// commands: each should hand longer work to a queue of its own and return.
class NEPacketTunnelProvider {
public:
    using StartCompletion = std::function<void(std::exception_ptr error)>;
    using Options = std::map<std::string, std::string>;

    virtual ~NEPacketTunnelProvider() = default;

    // A start is coming (before its configuration is known): a provider may get ready now.
    // The stop that follows takes back what it prepared when no start came. idle: the
    // provider is kept ready for a later connect and shows nothing meanwhile; it may be told
    // again, not idle, once a connect is on its way.
    virtual void prepareTunnel(bool idle) { (void)idle; }
    virtual void startTunnel(const Options& options, StartCompletion completion) = 0;
    virtual void stopTunnel(NEProviderStopReason reason, std::function<void()> completion) = 0;

    // The profile's protocol as the backend sent it (absent before the start).
    std::shared_ptr<const NETunnelProviderProtocol> protocolConfiguration() const;
    void setProtocolConfiguration(std::shared_ptr<const NETunnelProviderProtocol> protocol);

    // Where the tunnel lives in the kernel, as the program was started with it (none when it
    // was started without one); set by the host before any command.
    std::optional<NETunnelSlots::Slot> tunnelSlot() const;
    void setTunnelSlot(std::optional<NETunnelSlots::Slot> slot);
    // The user whose traffic the tunnel carries, as the backend sent it with the start.
    std::optional<uid_t> tunnelOwner() const;
    void setTunnelOwner(std::optional<uid_t> owner);

    // Ends a running tunnel from inside the provider (the engine failed or went away).
    void cancelTunnelWithError(std::exception_ptr error);
    using CancelHandler = std::function<void(std::exception_ptr)>;
    void setCancelHandler(CancelHandler handler);

protected:
    NEPacketTunnelProvider() = default;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const NETunnelProviderProtocol> protocol_;
    std::optional<NETunnelSlots::Slot> slot_;
    std::optional<uid_t> owner_;
    CancelHandler cancelHandler_;
};

} // namespace platform
