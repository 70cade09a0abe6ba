#include "VPN/NetworkStatusObserver.h"

#include "Core/Logger/AppLoggerVPNWrapperLogger.h"

#include "Core/NotificationNames.h"

#include "platform/concurrency/NotificationCenter.h"

namespace velmora {

std::shared_ptr<NetworkStatusObserver> NetworkStatusObserver::make(std::shared_ptr<Reachability> reachability,
                                                                   std::shared_ptr<SSIDProviderProtocol> ssidProvider,
                                                                   std::shared_ptr<VPNWrapperLogger> logger,
                                                                   std::shared_ptr<RetryPolicyType> retryPolicy) {
    std::shared_ptr<NetworkStatusObserver> observer(
        new NetworkStatusObserver(std::move(reachability), std::move(ssidProvider), std::move(logger)));
    std::weak_ptr<NetworkStatusObserver> weak = observer;
    if (!retryPolicy) retryPolicy = std::make_shared<RetryPolicy>(RetryPolicy::networkStatusObserverTable());
    observer->retrier_ = Retrier::make(
        std::move(retryPolicy),
        [weak] {
            if (auto self = weak.lock()) self->startObserving();
        },
        observer->logger_);
    observer->reachability_->setListener([weak](const ReachabilityStatus& status) {
        if (auto self = weak.lock()) self->statusDidChange(status);
    });
    observer->startObserving();
    return observer;
}

NetworkStatusObserver::NetworkStatusObserver(std::shared_ptr<Reachability> reachability,
                                             std::shared_ptr<SSIDProviderProtocol> ssidProvider,
                                             std::shared_ptr<VPNWrapperLogger> logger)
    : reachability_(std::move(reachability)), ssidProvider_(std::move(ssidProvider)),
      logger_(logger ? std::move(logger) : AppLoggerVPNWrapperLogger::shared()) {}

void NetworkStatusObserver::startObserving() {
    if (reachability_->startListening()) {
        logger_->info("[NetworkStatusObserver] Did start observing network changes");
        return;
    }
    logger_->error("[NetworkStatusObserver] Failed to start network changes observer");
    logger_->error("[NetworkStatusObserver] Will retry to start network changes observer");
    if (retrier_) retrier_->retry();
}

NetworkStatus NetworkStatusObserver::networkStatus(const ReachabilityStatus& status, const SSIDProviderProtocol& ssidProvider) {
    switch (status.kind()) {
    case ReachabilityStatus::Case::unknown: return NetworkStatus::unknown();
    case ReachabilityStatus::Case::notReachable: return NetworkStatus::notReachable();
    case ReachabilityStatus::Case::reachable: return NetworkStatus::reachable(ssidProvider.currentSSID());
    }
    return NetworkStatus::unknown();
}

void NetworkStatusObserver::statusDidChange(const ReachabilityStatus& status) {
    auto next = networkStatus(status, *ssidProvider_);
    if (next == currentStatus_) return;
    currentStatus_ = next;
    logger_->info("[NetworkStatusObserver] Network status did change: " + next.description());
    platform::NotificationCenter::defaultCenter().post(NotificationName::networkStatusDidChangeNotificationKey, {},
                                                       networkStatusUserInfo(next));
}

} // namespace velmora
