#pragma once

#include "FerrowaveEngine/DnsConfigurator.h"
#include "FerrowaveEngine/EngineConfiguration.h"
#include "FerrowaveEngine/EngineError.h"
#include "FerrowaveEngine/EngineOptions.h"
#include "FerrowaveEngine/TunnelStatus.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ferrowave::engine {

// Runs one Ferrowave tunnel: wireguard-go as a child with a private control socket, the
// keys and peer over that socket, address, MTU, routes and DNS, then watches the handshake.
//
// start() does the set-up before it returns and throws EngineError when any of it fails
// (after taking back what was done). The outcome of the handshake arrives later through
// the status callback: connected, or disconnected with handshakeTimedOut. A tunnel that
// breaks later (wireguard-go ends) is taken down and reported disconnected with the error.
// stop() takes everything down (routes, addresses, DNS, the child) and reports
// disconnecting, then disconnected. Status callbacks run on the engine's own serial queue,
// one at a time, in order.
class TunnelEngine {
public:
    using StatusCallback = std::function<void(TunnelStatus, const std::optional<EngineError>&)>;

    explicit TunnelEngine(EngineOptions options = {}, std::shared_ptr<DnsConfigurator> dns = nullptr);
    ~TunnelEngine(); // stops a running tunnel
    TunnelEngine(const TunnelEngine&) = delete;
    TunnelEngine& operator=(const TunnelEngine&) = delete;

    // Starts wireguard-go ahead of the start, which then finds it started (its Go runtime and
    // TUN device made) and only hands it the settings. wireguard-go gets no key, peer, address
    // or route before the start; a stop, or the engine's end, takes it down again. Nothing is
    // reported. A failure here is only logged: the start then starts wireguard-go itself.
    // Returns at once; a start or stop after it runs once it is done.
    // idle: no connect is on its way yet (wireguard-go is kept ready for a later one): once
    // wireguard-go has made its device, the device is set aside, down and under a name that
    // tells of no tunnel (platform::IdleTunnelDevice), until a prepare for a connect (idle
    // false) or a start gives it its name back.
    void prepare(bool idle = false);
    // Where the next prepare and start put the tunnel (its interface, routing table and first
    // rule priority) and whose traffic its rules take (none: everyone's), in place of the
    // options'. Returns at once; a prepare or start after it sees it.
    void place(std::string interfaceName, unsigned routingTable, unsigned rulePriority, std::optional<uid_t> owner);
    void start(const EngineConfiguration& configuration, StatusCallback statusCallback);
    void stop();

    TunnelStatus status() const;
    // The TUN device of the running tunnel; empty when none runs.
    std::string interfaceName() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace ferrowave::engine
