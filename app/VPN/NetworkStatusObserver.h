#pragma once

#include "VPN/NetworkStatus.h"
#include "VPN/Reachability.h"
#include "VPN/ReachabilityProvider.h"
#include "VPN/Retrier.h"
#include "VPN/SSIDProviderProtocol.h"
#include "Core/Logger/VPNWrapperLogger.h"

#include <memory>

namespace velmora {

// Turns the reachability monitor's statuses into a NetworkStatus carrying the current Wi-Fi
// network name, keeps the last one and broadcasts each change as
// "networkStatusDidChangeNotificationKey" (user info "network-status"), on the main queue.
// A failed start of the monitor is retried at most three times.
class NetworkStatusObserver final : public ReachabilityProvider, public std::enable_shared_from_this<NetworkStatusObserver> {
public:
    using NetworkStatus = velmora::NetworkStatus;

    // logger: the application's logger; the shared one when null. Starts observing.
    static std::shared_ptr<NetworkStatusObserver> make(std::shared_ptr<Reachability> reachability,
                                                       std::shared_ptr<SSIDProviderProtocol> ssidProvider,
                                                       std::shared_ptr<VPNWrapperLogger> logger = nullptr,
                                                       std::shared_ptr<RetryPolicyType> retryPolicy = nullptr);

    NetworkStatus currentStatus() const override { return currentStatus_; }
    void startObserving();

    // Reachability status to network status (the name from the provider when reachable).
    static NetworkStatus networkStatus(const ReachabilityStatus& status, const SSIDProviderProtocol& ssidProvider);

private:
    NetworkStatusObserver(std::shared_ptr<Reachability> reachability, std::shared_ptr<SSIDProviderProtocol> ssidProvider,
                          std::shared_ptr<VPNWrapperLogger> logger);
    void statusDidChange(const ReachabilityStatus& status);

    std::shared_ptr<Reachability> reachability_;
    std::shared_ptr<SSIDProviderProtocol> ssidProvider_;
    std::shared_ptr<VPNWrapperLogger> logger_;
    std::shared_ptr<Retrier> retrier_;
    NetworkStatus currentStatus_;
};

} // namespace velmora
