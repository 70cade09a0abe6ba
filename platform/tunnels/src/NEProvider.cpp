#include "platform/tunnels/NEProvider.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/base/ErrorObject.h"
#include "platform/tunnels/ErrorObjectJSON.h"
#include "platform/tunnels/NEProviderChannel.h"
#include "platform/concurrency/RunLoop.h"
#include "platform/base/SignalStack.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <thread>

namespace platform {

namespace {

struct Host {
    NEProvider::Factory factory;
    std::shared_ptr<NEProviderChannel> channel;
    std::shared_ptr<NEPacketTunnelProvider> provider;
    bool prepared = false;
    bool started = false;
    bool stopping = false;
};

std::mutex hostMutex;
Host& host() {
    static Host* instance = new Host();  // lives until the program ends
    return *instance;
}

nlohmann::json errorJSON(const std::exception_ptr& error) {
    return ErrorObjectJSON::encode(ErrorObject::from(error));
}

void finish() {
    DispatchQueue::main()->async([] { RunLoop::stop(); });
}

// A start is coming: the provider gets ready; the start then uses what it prepared. One kept
// ready for a later connect (idle) hears again, not idle, when the connect is on its way.
void handlePrepare(bool idle) {
    std::shared_ptr<NEPacketTunnelProvider> provider;
    {
        std::lock_guard lock(hostMutex);
        if (host().started || host().stopping) return;
        if (host().prepared && idle) return;
        host().prepared = true;
        provider = host().provider;
    }
    provider->prepareTunnel(idle);
}

void handleStart(const nlohmann::json& message) {
    std::shared_ptr<NEPacketTunnelProvider> provider;
    std::shared_ptr<NEProviderChannel> channel;
    {
        std::lock_guard lock(hostMutex);
        if (host().started) return;  // one tunnel per program
        host().started = true;
        provider = host().provider;
        channel = host().channel;
    }
    std::shared_ptr<NETunnelProviderProtocol> protocol;
    try {
        protocol = NETunnelProviderProtocol::fromJSONObject(message.at("protocolConfiguration"));
    } catch (const std::exception&) {
        channel->send({{"event", "startFailed"},
                       {"error", {{"domain", "NEVPNErrorDomain"}, {"code", 1}, {"message", "The tunnel configuration could not be read."}}}});
        return;
    }
    provider->setProtocolConfiguration(protocol);
    // Only the backend (root's, over the private socket) sends this; the profile cannot.
    if (const auto owner = message.find("owner");
        owner != message.end() && owner->is_number_unsigned() && owner->get<std::uint64_t>() < static_cast<uid_t>(-1)) {
        provider->setTunnelOwner(static_cast<uid_t>(owner->get<std::uint64_t>()));
    }
    provider->setCancelHandler([channel](std::exception_ptr error) {
        nlohmann::json stopped{{"event", "stopped"}};
        if (error) stopped["error"] = errorJSON(error);
        channel->send(stopped);
        finish();
    });
    NEPacketTunnelProvider::Options options;
    if (message.contains("options") && message["options"].is_object()) {
        for (const auto& [key, value] : message["options"].items()) {
            if (value.is_string()) options[key] = value.get<std::string>();
        }
    }
    provider->startTunnel(options, [channel](std::exception_ptr error) {
        if (error) {
            channel->send({{"event", "startFailed"}, {"error", errorJSON(error)}});
        } else {
            channel->send({{"event", "started"}});
        }
    });
}

void handleStop(NEProviderStopReason reason) {
    std::shared_ptr<NEPacketTunnelProvider> provider;
    std::shared_ptr<NEProviderChannel> channel;
    {
        std::lock_guard lock(hostMutex);
        if (host().stopping) return;
        host().stopping = true;
        // One that was neither prepared nor started has nothing to take down.
        if (host().prepared || host().started) provider = host().provider;
        channel = host().channel;
    }
    if (!provider) {
        channel->send({{"event", "stopped"}});
        finish();
        return;
    }
    provider->stopTunnel(reason, [channel] {
        channel->send({{"event", "stopped"}});
        finish();
    });
}

// The commands are handed to the provider here, as they are read, one after the other: a hop
// to the main queue would only delay a connect, which waits for each of them.
void serve(std::shared_ptr<NEProviderChannel> channel) {
    while (auto message = channel->receive()) {
        const std::string command = message->value("command", std::string());
        if (command == "prepareTunnel") {
            const auto idle = message->find("idle");
            handlePrepare(idle != message->end() && idle->is_boolean() && idle->get<bool>());
        } else if (command == "startTunnel") {
            handleStart(*message);
        } else if (command == "stopTunnel") {
            handleStop(static_cast<NEProviderStopReason>(message->value("reason", 0)));
        }
    }
    // The backend has gone: stop what runs and end the program.
    handleStop(NEProviderStopReason::none);
}

} // namespace

void NEProvider::registerPacketTunnelProviderClass(Factory factory) {
    std::lock_guard lock(hostMutex);
    host().factory = std::move(factory);
}

bool NEProvider::startSystemExtensionMode(int argc, char** argv) {
    int fd = -1;
    std::optional<NETunnelSlots::Slot> slot;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--control-fd") == 0) {
            char* end = nullptr;
            const long value = std::strtol(argv[i + 1], &end, 10);
            if (end && *end == '\0' && value >= 0 && value < 1024) fd = static_cast<int>(value);
        } else if (std::strcmp(argv[i], "--tunnel-slot") == 0) {
            slot = NETunnelSlots::parse(argv[i + 1]);
            if (!slot) {
                std::fprintf(stderr, "The tunnel slot is not valid.\n");
                return false;
            }
        }
    }
    if (fd < 0 || ::fcntl(fd, F_GETFD) < 0) {
        std::fprintf(stderr, "This program is started by Velmora's packet-tunnel backend (--control-fd <n>).\n");
        return false;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    auto channel = std::make_shared<NEProviderChannel>(fd);
    {
        std::lock_guard lock(hostMutex);
        if (!host().factory) {
            std::fprintf(stderr, "No packet-tunnel provider class is registered.\n");
            return false;
        }
        host().channel = channel;
        // Made now: the program is usually started ahead of its connect, so whatever the
        // provider makes is made while nobody waits for it.
        host().provider = host().factory();
        host().provider->setTunnelSlot(slot);
    }
    platform::SignalStack::thread([channel] { serve(channel); }).detach();
    return true;
}

} // namespace platform
