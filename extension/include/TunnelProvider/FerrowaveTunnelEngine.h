#pragma once

#include "TunnelProvider/VAOmbrelTunnelEngine.h"

#include <FerrowaveEngine/EngineError.h>
#include <FerrowaveEngine/EngineOptions.h>

#include <exception>
#include <functional>
#include <memory>

namespace tunnelprovider {

// The userspace engine behind VAOmbrelTunnelProvider: wireguard-go run by the Ferrowave
// engine library. The start completes when the first handshake with the gateway has
// happened, or fails (configuration refused, set-up failed, no handshake in time);
// a tunnel that breaks later is reported through `ended`. Failures carry the VPN error
// codes the SDK reads: configurationInvalid for a refused configuration, connectionFailed
// for everything else.
class FerrowaveTunnelEngine final : public VAOmbrelTunnelEngine {
public:
    // "VELMORA_FERROWAVE_HANDSHAKE_TIMEOUT_MS" (100 to 600000) shortens or lengthens the
    // wait for the first handshake; everything else keeps the engine's defaults.
    static ferrowave::engine::EngineOptions optionsFromEnvironment();
    static std::exception_ptr vpnError(const ferrowave::engine::EngineError& error);

    explicit FerrowaveTunnelEngine(ferrowave::engine::EngineOptions options = optionsFromEnvironment());
    ~FerrowaveTunnelEngine() override;

    // wireguard-go is started at once, without settings (TunnelEngine::prepare).
    void prepare(bool idle) override;
    void place(const Placement& placement) override;
    void start(const FerrowaveTunnelSettings& settings, Ended ended, Completion completion) override;
    void stop(std::function<void()> completion) override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace tunnelprovider
