#pragma once

#include "platform/base/ErrorObject.h"
#include "platform/tunnels/NEVPNProfile.h"
#include "platform/tunnels/NEVPNStatus.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace platform {

// What actually carries a tunnel behind a VPN connection. One backend object serves
// one start of one connection. A real engine (a userspace tunnel program behind the
// packet-tunnel provider, an IKE daemon) plugs in here.
class NETunnelBackend {
public:
    // Status reports of the running tunnel, in order; the last one is disconnected
    // (with the reason when the tunnel failed or went down on its own).
    using StatusSink = std::function<void(NEVPNStatus status, std::optional<ErrorObject> error)>;

    virtual ~NETunnelBackend() = default;
    // Refuses a profile that this backend cannot run (throws NEVPNException) before the
    // connection announces anything.
    virtual void check(const NEVPNProfile& profile) { (void)profile; }
    // The user whose traffic the tunnel carries (the caller's uid as the kernel told it, never
    // a value of a message), set before the start. A backend that can send one user's
    // traffic alone into its tunnel does; others ignore it.
    virtual void setOwner(uid_t owner) { (void)owner; }
    // Starts the tunnel; the connection has already announced connecting.
    virtual void start(const NEVPNProfile& profile, StatusSink sink) = 0;
    // Asks the tunnel to go down; the connection has already announced disconnecting.
    virtual void stop() = 0;
    // The address the far end assigned to this machine inside the tunnel, while the
    // tunnel is up and the backend knows one.
    virtual std::optional<std::string> virtualAddress() const { return std::nullopt; }

    // The DNS servers a tunnel that is up was given and carries, for a backend whose tunnel
    // leaves them to the system (the tunnel service gives them to it): the device that
    // carries them, and whether the tunnel carries all traffic.
    struct Dns {
        std::vector<std::string> servers;
        std::string device;
        bool routesAllTraffic = false;
    };
    virtual Dns dns() const { return {}; }
};

} // namespace platform
