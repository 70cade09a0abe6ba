#pragma once

#include "TunnelProvider/VAOmbrelTunnelEngine.h"
#include "platform/base/CodedError.h"
#include "platform/tunnels/NEPacketTunnelProvider.h"

#include <functional>
#include <memory>

namespace tunnelprovider {

enum class VAOmbrelTunnelError {
    configurationMissing = 1,  // no provider configuration was handed over
    configurationInvalid = 2,  // the tunnel document is absent or damaged
    engineUnavailable = 3,     // no tunnel engine is built into this program
};

class VAOmbrelTunnelException : public platform::CodedError {
public:
    VAOmbrelTunnelException(VAOmbrelTunnelError error, const std::string& message)
        : platform::CodedError("VAOmbrelTunnelProvider", static_cast<long>(error), message), error_(error) {}
    VAOmbrelTunnelError error() const { return error_; }

private:
    VAOmbrelTunnelError error_;
};

// The provider base class of Ferrowave tunnels: it reads the provider configuration that
// the Ferrowave SDK writes, and hands the tunnel to the engine: FerrowaveTunnelEngine
// (wireguard-go) unless setEngineFactory chose another; with a factory that gives no
// engine, every start fails with engineUnavailable.
class VAOmbrelTunnelProvider : public platform::NEPacketTunnelProvider {
public:
    using EngineFactory = std::function<std::shared_ptr<VAOmbrelTunnelEngine>()>;
    static constexpr const char* engineUnavailableMessage = "No Ferrowave tunnel engine is available on this system";

    VAOmbrelTunnelProvider();

    // Which engine new providers use (FerrowaveTunnelEngine until another is chosen); each
    // provider makes its engine when it is made.
    static void setEngineFactory(EngineFactory factory);

    // The engine prepares; the start then uses what it prepared.
    void prepareTunnel(bool idle) override;
    void startTunnel(const Options& options, StartCompletion completion) override;
    void stopTunnel(platform::NEProviderStopReason reason, std::function<void()> completion) override;

private:
    std::shared_ptr<VAOmbrelTunnelEngine> makeEngine() const;
    // Hands the engine the slot this program was started with and the tunnel's owner.
    void placeEngine() const;
    std::shared_ptr<VAOmbrelTunnelEngine> engine_;
};

} // namespace tunnelprovider
