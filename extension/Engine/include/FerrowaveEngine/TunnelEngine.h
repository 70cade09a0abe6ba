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
