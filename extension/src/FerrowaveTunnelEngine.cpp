#include "TunnelProvider/FerrowaveTunnelEngine.h"

#include <FerrowaveEngine/EngineConfiguration.h>
#include <FerrowaveEngine/TunnelEngine.h>

#include "platform/concurrency/DispatchQueue.h"
#include "platform/tunnels/NEVPNError.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tunnelprovider {

using namespace ferrowave::engine;

struct FerrowaveTunnelEngine::State {
    explicit State(EngineOptions options) : engine(std::move(options)) {}
    TunnelEngine engine;
    // Start and stop run here one after the other, so a stop that comes while the start is
    // still setting up takes down what the start made.
    platform::QueuePtr queue = platform::DispatchQueue::makeSerial("ferrowave.provider");
    std::mutex mutex;
    bool completed = false; // the start completion has been called
};

namespace {

std::string join(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) {
        text += (text.empty() ? "" : ",") + item;
    }
    return text;
}

// The engine reads the tunnel document the SDK writes; the provider has it in pieces.
ProviderConfiguration providerValues(const FerrowaveTunnelSettings& settings) {
    const nlohmann::json document = {
        {"interface",
         {{"private_key", settings.privateKey},
          {"address", settings.address},
          {"dns", join(settings.dns)},
          {"tunnel_cidrs", join(settings.tunnelCidrs)}}},
        {"peer",
         {{"public_key", settings.peerPublicKey},
          {"endpoint", settings.endpoint},
          {"allowed_ips", settings.allowedIps},
          {"persistent_keepalive", settings.persistentKeepalive}}}};
    ProviderConfiguration values;
    values.configFileData = document.dump();
    values.includeAllNetworks = settings.includeAllNetworks;
    values.excludeLocalNetworks = settings.excludeLocalNetworks;
    return values;
}

} // namespace

EngineOptions FerrowaveTunnelEngine::optionsFromEnvironment() {
    EngineOptions options;
    if (const char* text = std::getenv("VELMORA_FERROWAVE_HANDSHAKE_TIMEOUT_MS")) {
        long value = 0;
        const auto end = text + std::strlen(text);
        const auto [stop, error] = std::from_chars(text, end, value);
        if (error == std::errc() && stop == end && value >= 100 && value <= 600000) {
            options.handshakeTimeout = std::chrono::milliseconds(value);
        }
    }
    return options;
}

std::exception_ptr FerrowaveTunnelEngine::vpnError(const EngineError& error) {
    const auto code = error.code() == EngineErrorCode::invalidConfiguration ? platform::NEVPNError::configurationInvalid
                                                                             : platform::NEVPNError::connectionFailed;
    return std::make_exception_ptr(platform::NEVPNException(code, error.what()));
}

FerrowaveTunnelEngine::FerrowaveTunnelEngine(EngineOptions options)
    : state_(std::make_shared<State>(std::move(options))) {
    // The queue's thread is made now rather than by the start, which a connect waits for.
    state_->queue->async([] {});
}

FerrowaveTunnelEngine::~FerrowaveTunnelEngine() = default;

void FerrowaveTunnelEngine::prepare(bool idle) {
    // Handed to the engine's own queue, where the start's set-up queues behind it.
    state_->engine.prepare(idle);
}

void FerrowaveTunnelEngine::place(const Placement& placement) {
    state_->engine.place(placement.interfaceName, placement.routingTable, placement.rulePriority, placement.owner);
}

void FerrowaveTunnelEngine::start(const FerrowaveTunnelSettings& settings, Ended ended, Completion completion) {
    auto values = providerValues(settings);
    // The provider calls in on the thread that reads its commands; setting up takes a
    // while, so it runs aside.
    state_->queue->async([state = state_, values = std::move(values), ended = std::move(ended),
                                              completion = std::move(completion)]() mutable {
        auto finishStart = [state, completion](std::exception_ptr error) {
            {
                std::lock_guard lock(state->mutex);
                if (state->completed) {
                    return false;
                }
                state->completed = true;
            }
            completion(error);
            return true;
        };
        try {
            const auto configuration = EngineConfiguration::fromProvider(values);
            std::fill(values.configFileData.begin(), values.configFileData.end(), '\0');
            state->engine.start(configuration, [finishStart, ended](TunnelStatus status,
                                                                    const std::optional<EngineError>& error) {
                if (status == TunnelStatus::connected) {
                    finishStart(nullptr);
                } else if (status == TunnelStatus::disconnected && error) {
                    if (!finishStart(vpnError(*error))) {
                        ended(vpnError(*error));
                    }
                }
            });
        } catch (const EngineError& error) {
            finishStart(vpnError(error));
        }
    });
}

void FerrowaveTunnelEngine::stop(std::function<void()> completion) {
    state_->queue->async([state = state_, completion = std::move(completion)] {
        state->engine.stop();
        completion();
    });
}

} // namespace tunnelprovider
