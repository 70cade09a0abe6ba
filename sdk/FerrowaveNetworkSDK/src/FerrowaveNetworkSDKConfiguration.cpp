/*
 * Keeps the SDK's process-wide settings behind one mutex and passes them to the tunnelkit core
 * through a context of callbacks. The callbacks look up the logger, queue and group when they are
 * called, so a replacement takes effect without a new context. The queue, the group and the
 * provider identifier are filled in on first read if nothing was set, and reset() empties them so
 * that the next read fills them again.
 */
#include "FerrowaveNetworkSDK/FerrowaveNetworkSDKConfiguration.h"

#include "FerrowaveNetworkSDK/FerrowaveManager.h"
#include "platform/system/Bundle.h"

#include <mutex>
#include <utility>

namespace ferrowave {

namespace {
struct Settings {
    std::mutex mutex;
    std::shared_ptr<FerrowaveNetworkSDKLogger> logger;
    std::optional<std::string> providerBundleIdentifier;
    // Kept apart from the optional above because merely reading the identifier stores the default
    // there; only a call to set() raises this flag.
    bool identifierSet = false;
    platform::QueuePtr queue;
    std::optional<platform::DispatchGroup> group;
};

// The instance is never deleted, so code that still runs during static destruction can take the
// mutex.
Settings& settings() {
    static Settings* instance = new Settings();  // process-wide, like the values it stands for
    return *instance;
}
} // namespace

// A main bundle named com.example.app gives com.example.app.packetTunnelProvider, and one without
// an identifier gives unknown.packetTunnelProvider.
std::string FerrowaveNetworkSDKConfiguration::defaultProviderBundleIdentifier() {
    return platform::Bundle::main().identifier().value_or("unknown") + ".packetTunnelProvider";
}

void FerrowaveNetworkSDKConfiguration::set(std::shared_ptr<FerrowaveNetworkSDKLogger> logger) {
    std::lock_guard lock(settings().mutex);
    settings().logger = std::move(logger);
}

void FerrowaveNetworkSDKConfiguration::set(platform::QueuePtr serialQueue, platform::DispatchGroup dispatchGroup) {
    std::lock_guard lock(settings().mutex);
    settings().queue = std::move(serialQueue);
    settings().group = dispatchGroup;
}

void FerrowaveNetworkSDKConfiguration::set(platform::QueuePtr serialQueue, platform::DispatchGroup dispatchGroup,
                                           std::shared_ptr<FerrowaveNetworkSDKLogger> logger) {
    std::lock_guard lock(settings().mutex);
    settings().queue = std::move(serialQueue);
    settings().group = dispatchGroup;
    settings().logger = std::move(logger);
}

// Without an argument the value comes from the core's current identifier, or else from the
// default, and it counts as set in either case. The calls into the core stay outside the lock,
// because the mutex is not recursive and the context's callbacks take it.
void FerrowaveNetworkSDKConfiguration::set(const std::optional<std::string>& providerBundleIdentifier) {
    auto core = FerrowaveManager::shared()->vpnManager();
    std::string value;
    if (providerBundleIdentifier) {
        value = *providerBundleIdentifier;
    } else if (auto current = core->providerBundleIdentifier()) {
        value = *current;
    } else {
        value = defaultProviderBundleIdentifier();
    }
    // Read before the store below. If nothing was stored yet this yields the default, so setting
    // the default explicitly is no change and causes no reload.
    const std::string previous = FerrowaveNetworkSDKConfiguration::providerBundleIdentifier();
    {
        std::lock_guard lock(settings().mutex);
        settings().providerBundleIdentifier = value;
        settings().identifierSet = true;
    }
    if (value == previous) return;
    // The stored value changed, but the core may already report the new identifier, and then a
    // reload would gain nothing.
    if (auto loaded = core->providerBundleIdentifier(); loaded && *loaded == value) return;
    core->reloadIfProviderChanged();
}

std::shared_ptr<FerrowaveNetworkSDKLogger> FerrowaveNetworkSDKConfiguration::logger() {
    std::lock_guard lock(settings().mutex);
    return settings().logger;
}

std::string FerrowaveNetworkSDKConfiguration::providerBundleIdentifier() {
    std::lock_guard lock(settings().mutex);
    if (!settings().providerBundleIdentifier) {
        settings().providerBundleIdentifier = defaultProviderBundleIdentifier();
    }
    return *settings().providerBundleIdentifier;
}

bool FerrowaveNetworkSDKConfiguration::isProviderBundleIdentifierSet() {
    std::lock_guard lock(settings().mutex);
    return settings().identifierSet;
}

platform::QueuePtr FerrowaveNetworkSDKConfiguration::vpnOperationQueue() {
    std::lock_guard lock(settings().mutex);
    // Made under the lock, so that callers racing for the first read all get the same queue.
    if (!settings().queue) settings().queue = platform::DispatchQueue::makeSerial("FerrowaveNetworkSDK.VPNOperationQueue");
    return settings().queue;
}

platform::DispatchGroup FerrowaveNetworkSDKConfiguration::vpnOperationGroup() {
    std::lock_guard lock(settings().mutex);
    if (!settings().group) settings().group = platform::DispatchGroup();
    return *settings().group;
}

void FerrowaveNetworkSDKConfiguration::reset() {
    // Released after the lock, as the old queue's last owner joins a worker that may be
    // asking for the logger under this lock.
    platform::QueuePtr queue;
    std::shared_ptr<FerrowaveNetworkSDKLogger> logger;
    {
        std::lock_guard lock(settings().mutex);
        logger = std::exchange(settings().logger, nullptr);
        settings().providerBundleIdentifier.reset();
        settings().identifierSet = false;
        queue = std::exchange(settings().queue, nullptr);
        settings().group.reset();
    }
}

tunnelkit::SDKContextPtr FerrowaveNetworkSDKConfiguration::context() {
    // Built once, on the first call. The callbacks capture nothing, so the context stays usable
    // across reset().
    static const tunnelkit::SDKContextPtr context = [] {
        auto made = std::make_shared<tunnelkit::SDKContext>();
        made->moduleName = "FerrowaveNetworkSDK";
        made->flavour = tunnelkit::SDKContext::Flavour::core;
        made->write = [](tunnelkit::LogLevel level, const std::string& text) {
            // logger() has released the lock by the time it returns, so the sink may call back
            // into these settings, and the shared pointer keeps it alive if it is replaced
            // meanwhile.
            auto sink = FerrowaveNetworkSDKConfiguration::logger();
            if (!sink) return;
            switch (level) {
            case tunnelkit::LogLevel::info: sink->info(text); break;
            case tunnelkit::LogLevel::debug: sink->debug(text); break;
            case tunnelkit::LogLevel::error: sink->error(text); break;
            }
        };
        made->operationQueue = [] { return FerrowaveNetworkSDKConfiguration::vpnOperationQueue(); };
        made->operationGroup = [] { return FerrowaveNetworkSDKConfiguration::vpnOperationGroup(); };
        made->connectionTimeout = [] { return 10.0; };
        return made;
    }();
    return context;
}

} // namespace ferrowave
