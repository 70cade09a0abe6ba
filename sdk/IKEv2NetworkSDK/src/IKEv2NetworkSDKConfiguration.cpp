/*
 * Keeps the SDK's process-wide settings in one record behind a mutex and hands them to the tunnel
 * code through a shared context. The context holds functions instead of values, so a queue, logger
 * or time-out set later is picked up at the next call. A queue or group the application has not
 * set is made on first request and then kept until it is replaced or reset.
 */
#include "IKEv2NetworkSDK/IKEv2NetworkSDKConfiguration.h"

#include <mutex>
#include <utility>
#include <optional>

namespace ikev2 {

namespace {
// A null queue or an absent group means "make one when asked"; a null logger means log lines are
// dropped.
struct Settings {
    std::mutex mutex;
    platform::QueuePtr queue;
    std::optional<platform::DispatchGroup> group;
    std::shared_ptr<IKEv2NetworkSDKLogger> logger;
    double timeout = 10.0;
};
Settings& settings() {
    // Allocated once and never deleted, so jobs still running while the process exits can lock the
    // mutex.
    static Settings* instance = new Settings();
    return *instance;
}
} // namespace

void IKEv2NetworkSDKConfiguration::setWithConnectionTimeoutInterval(unsigned seconds) {
    // Both ends count: 1 and 60 are accepted, while 0 or 61 leaves the earlier time-out in force
    // and logs an error.
    if (seconds >= 1 && seconds <= 60) {
        std::lock_guard lock(settings().mutex);
        settings().timeout = static_cast<double>(seconds);
        return;
    }
    // logger() takes the same non-recursive mutex, so this must stay outside the block that holds
    // the lock.
    if (auto sink = logger()) {
        sink->error("[IKEv2NetworkSDKConfiguration] Invalid timeout interval provided. Timeout interval should be in "
                    "range from 1 to 60 seconds.");
    }
}

void IKEv2NetworkSDKConfiguration::setWithSerialQueue(platform::QueuePtr serialQueue,
                                                      platform::DispatchGroup dispatchGroup) {
    std::lock_guard lock(settings().mutex);
    // Passing a null queue makes the next vpnOperationQueue() call build the default one.
    settings().queue = std::move(serialQueue);
    settings().group = dispatchGroup;
}

void IKEv2NetworkSDKConfiguration::setWithLogger(std::shared_ptr<IKEv2NetworkSDKLogger> logger) {
    std::lock_guard lock(settings().mutex);
    settings().logger = std::move(logger);
}

void IKEv2NetworkSDKConfiguration::setWithSerialQueue(platform::QueuePtr serialQueue,
                                                      platform::DispatchGroup dispatchGroup,
                                                      std::shared_ptr<IKEv2NetworkSDKLogger> logger) {
    std::lock_guard lock(settings().mutex);
    settings().queue = std::move(serialQueue);
    settings().group = dispatchGroup;
    settings().logger = std::move(logger);
}

platform::QueuePtr IKEv2NetworkSDKConfiguration::vpnOperationQueue() {
    std::lock_guard lock(settings().mutex);
    // Made and stored under the lock, so two first callers at once get the same queue; operations
    // are kept in order only if they share it.
    if (!settings().queue) settings().queue = platform::DispatchQueue::makeSerial("IKEv2NetworkSDK.VPNOperationQueue");
    return settings().queue;
}

platform::DispatchGroup IKEv2NetworkSDKConfiguration::vpnOperationGroup() {
    std::lock_guard lock(settings().mutex);
    if (!settings().group) settings().group = platform::DispatchGroup();
    return *settings().group;
}

std::shared_ptr<IKEv2NetworkSDKLogger> IKEv2NetworkSDKConfiguration::logger() {
    std::lock_guard lock(settings().mutex);
    return settings().logger;
}

double IKEv2NetworkSDKConfiguration::connectionTimeoutInterval() {
    std::lock_guard lock(settings().mutex);
    return settings().timeout;
}

void IKEv2NetworkSDKConfiguration::reset() {
    // The old queue and logger go after the lock is released: the queue's last owner joins its
    // worker, and a job still running there may be asking for the logger under this lock.
    platform::QueuePtr queue;
    std::shared_ptr<IKEv2NetworkSDKLogger> logger;
    {
        std::lock_guard lock(settings().mutex);
        queue = std::exchange(settings().queue, nullptr);
        logger = std::exchange(settings().logger, nullptr);
        settings().group.reset();
        // Repeats the initial value in Settings; change both together.
        settings().timeout = 10.0;
    }
}

tunnelkit::SDKContextPtr IKEv2NetworkSDKConfiguration::context() {
    // Built once, on first use, and kept across reset(): it stores no setting itself, so it cannot
    // go stale.
    static const tunnelkit::SDKContextPtr context = [] {
        auto made = std::make_shared<tunnelkit::SDKContext>();
        made->moduleName = "IKEv2NetworkSDK";
        made->flavour = tunnelkit::SDKContext::Flavour::ikev2;
        made->write = [](tunnelkit::LogLevel level, const std::string& text) {
            // The shared pointer keeps the logger alive through the call even if it is replaced
            // meanwhile, and the settings lock is already released when the logger runs.
            auto sink = IKEv2NetworkSDKConfiguration::logger();
            if (!sink) return;
            switch (level) {
            case tunnelkit::LogLevel::info: sink->info(text); break;
            case tunnelkit::LogLevel::debug: sink->debug(text); break;
            case tunnelkit::LogLevel::error: sink->error(text); break;
            }
        };
        made->operationQueue = [] { return IKEv2NetworkSDKConfiguration::vpnOperationQueue(); };
        made->operationGroup = [] { return IKEv2NetworkSDKConfiguration::vpnOperationGroup(); };
        made->connectionTimeout = [] { return IKEv2NetworkSDKConfiguration::connectionTimeoutInterval(); };
        return made;
    }();
    return context;
}

} // namespace ikev2
