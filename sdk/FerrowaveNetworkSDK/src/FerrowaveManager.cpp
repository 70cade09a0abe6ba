/*
 * Passes the application's requests to the tunnel-manager core and brings the core's reports back.
 * On the way in, a config becomes the core's record through vpnConfig(). On the way out, a state
 * becomes a status, which goes to the status manager if it differs from the current one, and a
 * failed connect goes to the delegate on the main queue. The mutex guards the delegate and the
 * stored config, and is released before the core or the delegate is called.
 */
#include "FerrowaveNetworkSDK/FerrowaveManager.h"

#include "FerrowaveNetworkSDK/FerrowaveNetworkSDKConfiguration.h"
#include "platform/concurrency/DispatchQueue.h"

namespace ferrowave {

using tunnelkit::VPNState;

std::shared_ptr<FerrowaveManager> FerrowaveManager::shared() {
    static std::once_flag once;
    static std::shared_ptr<FerrowaveManager> instance;
    std::call_once(once, [] {
        // Functions, not values, so the core gets the identifier as it stands when it asks, even
        // if the application sets it after this instance was made.
        tunnelkit::VPNManager::ProviderSettings settings{
            [] { return FerrowaveNetworkSDKConfiguration::providerBundleIdentifier(); },
            [] { return FerrowaveNetworkSDKConfiguration::isProviderBundleIdentifierSet(); }};
        instance = make(tunnelkit::VPNManager::make(FerrowaveNetworkSDKConfiguration::context(), settings));
    });
    return instance;
}

std::shared_ptr<FerrowaveManager> FerrowaveManager::make(std::shared_ptr<tunnelkit::VPNManager> vpnManager) {
    std::shared_ptr<FerrowaveManager> manager(new FerrowaveManager(vpnManager));
    // Done here and not in the constructor, because the core needs a shared_ptr to the facade and
    // none exists until construction has ended.
    vpnManager->setDelegate(std::static_pointer_cast<tunnelkit::VPNManagerDelegate>(manager));
    return manager;
}

FerrowaveManager::FerrowaveManager(std::shared_ptr<tunnelkit::VPNManager> vpnManager)
    : vpnManager_(std::move(vpnManager)) {}

void FerrowaveManager::setDelegate(std::weak_ptr<FerrowaveManagerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::optional<FerrowaveConnectionConfig> FerrowaveManager::connectionConfig() const {
    std::lock_guard lock(mutex_);
    return connectionConfig_;
}

void FerrowaveManager::connect(const FerrowaveConnectionConfig& config, tunnelkit::OnDemandRules onDemandRules) {
    {
        std::lock_guard lock(mutex_);
        // Stored before the connect is tried, so it stays even if that fails. createProfile and
        // set do not touch it. The lock ends with this block: a report arriving on this thread
        // during the connect could not take the mutex again in tellDelegate.
        connectionConfig_ = config;
    }
    vpnManager_->connect(config.vpnConfig(), std::move(onDemandRules));
}

void FerrowaveManager::disconnect(bool disableOnDemand) { vpnManager_->disconnect(disableOnDemand); }

void FerrowaveManager::isVPNProfileSet(std::function<void(bool)> completion) {
    if (auto system = vpnManager_->manager()) {
        system->isProfileSet(std::move(completion));
        return;
    }
    // Not loaded yet: the core parks the check and runs it again on the main queue once
    // it has loaded (holding itself weakly).
    vpnManager_->isProfileSet(std::move(completion));
}

void FerrowaveManager::createProfile(const FerrowaveConnectionConfig& config, tunnelkit::Success onSuccess,
                                     tunnelkit::Failure onFailure) {
    vpnManager_->createProfile(config.vpnConfig(), std::move(onSuccess), std::move(onFailure));
}

void FerrowaveManager::set(const FerrowaveConnectionConfig& config, tunnelkit::OnDemandRules onDemandRules,
                           bool enableOnDemand) {
    vpnManager_->saveConfig(config.vpnConfig(), std::move(onDemandRules), enableOnDemand);
}

void FerrowaveManager::deletePassword(tunnelkit::Success onSuccess, tunnelkit::Failure onFailure) {
    vpnManager_->deletePassword(std::move(onSuccess), std::move(onFailure));
}

void FerrowaveManager::deleteProfile() { vpnManager_->deleteProfile(); }

void FerrowaveManager::setOnDemandRules(tunnelkit::OnDemandRules rules, bool enableOnDemand) {
    vpnManager_->setOnDemandRules(std::move(rules), enableOnDemand);
}

void FerrowaveManager::registerStatusObserver(const std::shared_ptr<FerrowaveManagerStatusObserver>& observer) {
    // Added before the status is read, so a change in between is not lost; the observer may hear
    // of it twice instead. The observer must not be null.
    statusManager_.add(observer);
    observer->ferrowaveManagerStatusDidChange(statusManager_.status());
}

void FerrowaveManager::unregisterStatusObserver(const std::shared_ptr<FerrowaveManagerStatusObserver>& observer) {
    statusManager_.remove(observer);
}

FerrowaveManagerStatus FerrowaveManager::status(const tunnelkit::VPNManagerState& state) {
    return FerrowaveManagerStatus::from(state);
}

void FerrowaveManager::vpnManagerStateDidChange(const tunnelkit::VPNManagerState& state) {
    const auto next = status(state);
    // The core may report states that map to the same status; dropping them here spares the
    // observers repeated news.
    if (next == statusManager_.status()) return;
    statusManager_.setStatus(next);
}

void FerrowaveManager::tellDelegate(void (FerrowaveManagerDelegate::*report)()) {
    std::weak_ptr<FerrowaveManagerDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        delegate = delegate_;
    }
    // On the main queue: the core reports this under its state handler's lock.
    platform::DispatchQueue::main()->async([delegate, report] {
        // The weak pointer is resolved only when the block runs: a delegate gone by then hears
        // nothing, and one still there is kept alive during the call. The call through the member
        // pointer is virtual, so a delegate's own override is the one that runs.
        if (auto current = delegate.lock()) (current.get()->*report)();
    });
}

void FerrowaveManager::vpnManagerDidFailToConnect() { tellDelegate(&FerrowaveManagerDelegate::didFailToConnectToVPN); }

void FerrowaveManager::vpnManagerDidFailToReachTunnelService() {
    tellDelegate(&FerrowaveManagerDelegate::didFailToReachTunnelService);
}

} // namespace ferrowave
