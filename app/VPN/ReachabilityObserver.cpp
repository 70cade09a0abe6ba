#include "VPN/ReachabilityObserver.h"

#include "Core/Logger/AppLoggerVPNWrapperLogger.h"
#include "VPN/NetworkStatus.h"

#include "Core/NotificationNames.h"

namespace velmora {

ReachabilityObserver::ReachabilityObserver(std::shared_ptr<VPNWrapperLogger> logger)
    : logger_(logger ? std::move(logger) : AppLoggerVPNWrapperLogger::shared()) {}

void ReachabilityObserver::startObserving() {
    if (token_) return;
    std::weak_ptr<ReachabilityObserver> weak = weak_from_this();
    token_ = platform::NotificationCenter::defaultCenter().addObserver(
        NotificationName::networkStatusDidChangeNotificationKey, [weak](const platform::Notification& notification) {
            if (auto self = weak.lock()) self->networkStatusDidChange(notification);
        });
}

void ReachabilityObserver::networkStatusDidChange(const platform::Notification& notification) {
    auto status = networkStatus(notification);
    if (!status) {
        logger_->info("[ReachabilityObserver] Got network status change notification but the current network status is not "
                      "present. Ignoring this notification.");
        return;
    }
    if (!status->isReachable()) {
        logger_->info("[ReachabilityObserver] Skipping because the internet is not reachable");
        return;
    }
    token_.remove();
    if (auto run = completion_) run();
}

} // namespace velmora
