/*
 * Connects the provider's prepare, start and stop calls to one engine, which is made at
 * construction from a factory shared by the whole process. A start first checks the configuration,
 * then the engine, and only then hands over the completion; each refusal calls the completion
 * itself and returns. The engine pointer can be null when the factory gives none, so every use of
 * it is guarded.
 */
#include "TunnelProvider/VAOmbrelTunnelProvider.h"

#include "TunnelProvider/FerrowaveTunnelEngine.h"

#include <cstdio>
#include <mutex>

namespace tunnelprovider {

namespace {
std::mutex factoryMutex;
// The reference leads to shared state: callers hold factoryMutex for as long as they use it.
VAOmbrelTunnelProvider::EngineFactory& factorySlot() {
    // wireguard-go through the Ferrowave engine, unless a program or test chooses another.
    static VAOmbrelTunnelProvider::EngineFactory factory = [] { return std::make_shared<FerrowaveTunnelEngine>(); };
    return factory;
}

void note(const std::string& line) { std::fprintf(stderr, "[VAOmbrelTunnelProvider] %s\n", line.c_str()); }
} // namespace

// The engine is made with the provider, which its program makes before any connect waits.
VAOmbrelTunnelProvider::VAOmbrelTunnelProvider() : engine_(makeEngine()) {}

void VAOmbrelTunnelProvider::setEngineFactory(EngineFactory factory) {
    std::lock_guard lock(factoryMutex);
    factorySlot() = std::move(factory);
}

std::shared_ptr<VAOmbrelTunnelEngine> VAOmbrelTunnelProvider::makeEngine() const {
    EngineFactory factory;
    {
        std::lock_guard lock(factoryMutex);
        // Copied under the lock and called outside it, so a factory that itself calls
        // setEngineFactory does not deadlock.
        factory = factorySlot();
    }
    return factory ? factory() : nullptr;
}

void VAOmbrelTunnelProvider::placeEngine() const {
    // The slot the service started this program with; without one (started by hand) the
    // engine chooses as it always has.
    const auto slot = tunnelSlot();
    if (!engine_ || !slot) return;
    engine_->place({slot->interfaceName(), slot->routingTable(), slot->rulePriority(), tunnelOwner()});
}

void VAOmbrelTunnelProvider::prepareTunnel(bool idle) {
    if (!engine_) return;
    // Comes before the prepare, because a placement counts for the calls that follow it.
    placeEngine();
    engine_->prepare(idle);
}

void VAOmbrelTunnelProvider::startTunnel(const Options&, StartCompletion completion) {
    auto protocol = protocolConfiguration();
    if (!protocol || !protocol->providerConfiguration) {
        note("Start refused: no provider configuration");
        completion(std::make_exception_ptr(VAOmbrelTunnelException(
            VAOmbrelTunnelError::configurationMissing, "The Ferrowave tunnel has no provider configuration")));
        return;
    }
    auto settings = FerrowaveTunnelSettings::read(*protocol->providerConfiguration);
    if (!settings) {
        note("Start refused: the tunnel configuration is missing or damaged");
        completion(std::make_exception_ptr(VAOmbrelTunnelException(
            VAOmbrelTunnelError::configurationInvalid, "The Ferrowave tunnel configuration is missing or damaged")));
        return;
    }
    // The switches live on the protocol, not in the document, so read() could not set them.
    settings->includeAllNetworks = protocol->includeAllNetworks;
    settings->excludeLocalNetworks = protocol->excludeLocalNetworks;
    if (!engine_) {
        note(std::string("Start refused: ") + engineUnavailableMessage);
        completion(std::make_exception_ptr(
            VAOmbrelTunnelException(VAOmbrelTunnelError::engineUnavailable, engineUnavailableMessage)));
        return;
    }
    // Repeated here because a start may come without a prepare before it.
    placeEngine();
    // From here the engine owns the completion. A failure of the start goes there; a tunnel that
    // ends later goes through the first callback and cancels the provider's tunnel.
    engine_->start(
        *settings, [this](std::exception_ptr error) { cancelTunnelWithError(error); }, std::move(completion));
}

void VAOmbrelTunnelProvider::stopTunnel(platform::NEProviderStopReason, std::function<void()> completion) {
    // With no engine nothing can be running, so the stop completes at once.
    if (!engine_) {
        completion();
        return;
    }
    engine_->stop(std::move(completion));
}

} // namespace tunnelprovider
