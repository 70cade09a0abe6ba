/*
 * Forwards the application's calls to a VPNManager and turns what that reports back into statuses
 * and delegate calls. A state change comes in through the VPNManagerDelegate methods, is converted
 * and compared with the stored status, and goes to the status manager, which tells the observers.
 * Failed connects take a separate path to the delegate. The mutex here guards only the delegate
 * and the last connect's configuration; the status has its own lock.
 */
#include "IKEv2NetworkSDK/IKEv2VPNManager.h"

#include "IKEv2NetworkSDK/IKEv2NetworkSDKConfiguration.h"
#include "platform/concurrency/DispatchQueue.h"

namespace ikev2 {

std::shared_ptr<IKEv2VPNManager> IKEv2VPNManager::shared() {
    static std::once_flag once;
    static std::shared_ptr<IKEv2VPNManager> instance;
    std::call_once(once, [] { instance = make(platform::NEVPNManager::sharedManager()); });
    return instance;
}

std::shared_ptr<IKEv2VPNManager> IKEv2VPNManager::make(std::shared_ptr<platform::NEVPNManager> systemManager) {
    auto operations =
        std::make_shared<NEVPNManagerProtocol>(IKEv2NetworkSDKConfiguration::context(), std::move(systemManager));
    // The constructor is private, so make_shared cannot be used here.
    std::shared_ptr<IKEv2VPNManager> facade(new IKEv2VPNManager(VPNManager::make(operations)));
    // Done after construction because the weak reference needs a shared owner to exist first. The
    // facade owns the VPNManager and is held only weakly in return, so the two form no ownership
    // cycle.
    facade->vpnManager_->setDelegate(std::static_pointer_cast<VPNManagerDelegate>(facade));
    return facade;
}

IKEv2VPNManager::IKEv2VPNManager(std::shared_ptr<VPNManager> vpnManager) : vpnManager_(std::move(vpnManager)) {}

void IKEv2VPNManager::setDelegate(std::weak_ptr<IKEv2VPNManagerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

// Set by connect() alone: empty before the first connect, and untouched by set() and
// createProfile().
std::optional<IKEv2VPNConnectionConfig> IKEv2VPNManager::connectionConfig() const {
    std::lock_guard lock(mutex_);
    return connectionConfig_;
}

std::shared_ptr<IKEv2VPNManagerStatusObject> IKEv2VPNManager::currentStatus() const {
    return std::make_shared<IKEv2VPNManagerStatusObject>(statusManager_.status());
}

void IKEv2VPNManager::connect(const IKEv2VPNConnectionConfig& config, OnDemandRules onDemandRules) {
    {
        // The configuration is recorded before the attempt, so it stays even when the connect
        // fails. The lock ends before the call below, so a callback made during it can use the
        // facade without deadlock.
        std::lock_guard lock(mutex_);
        connectionConfig_ = config;
    }
    vpnManager_->connect(config.vpnConfig(), std::move(onDemandRules));
}

void IKEv2VPNManager::disconnect(bool disableOnDemand) { vpnManager_->disconnect(disableOnDemand); }

void IKEv2VPNManager::isVPNProfileSet(std::function<void(bool)> completion) {
    vpnManager_->manager()->isProfileSet(std::move(completion));
}

void IKEv2VPNManager::createProfile(const IKEv2VPNConnectionConfig& config, Success onSuccess, Failure onFailure) {
    vpnManager_->createProfile(config.vpnConfig(), std::move(onSuccess), std::move(onFailure));
}

void IKEv2VPNManager::set(const IKEv2VPNConnectionConfig& config, OnDemandRules onDemandRules, bool enableOnDemand) {
    auto context = IKEv2NetworkSDKConfiguration::context();
    context->info(context->prefix() + " Will save new config");
    // Goes straight to the queued operations. The outcome reaches only the log, and the callbacks
    // hold the context, not the facade, so they stay valid if the facade is destroyed first.
    vpnManager_->manager()->saveConfig(
        config.vpnConfig(), std::move(onDemandRules), enableOnDemand,
        [context] { context->info(context->prefix() + " Did save new config"); },
        [context](std::exception_ptr error) {
            context->error(context->prefix() + " Failed to save new config with error: " +
                           platform::ErrorObject::from(error).localizedDescription);
        });
}

void IKEv2VPNManager::deletePassword(Success onSuccess, Failure onFailure) {
    vpnManager_->deletePassword(std::move(onSuccess), std::move(onFailure));
}

void IKEv2VPNManager::deleteProfile() { vpnManager_->deleteProfile(); }

void IKEv2VPNManager::setOnDemandRules(OnDemandRules rules, bool enableOnDemand) {
    vpnManager_->setOnDemandRules(std::move(rules), enableOnDemand);
}

void IKEv2VPNManager::registerStatusObserver(const std::shared_ptr<IKEv2VPNManagerStatusObserver>& observer) {
    // Adding before reading the status means a change in between is not missed; the observer may
    // then hear the same status twice. The first call runs on the caller's thread, and the
    // observer must not be null.
    statusManager_.add(observer);
    observer->ikev2VPNManagerStatusDidChange(statusManager_.status());
}

void IKEv2VPNManager::unregisterStatusObserver(const std::shared_ptr<IKEv2VPNManagerStatusObserver>& observer) {
    statusManager_.remove(observer);
}

void IKEv2VPNManager::registerStatusObserver(const std::shared_ptr<IKEv2VPNManagerStatusRuntimeObserver>& observer) {
    statusManager_.addRuntime(observer);
}

void IKEv2VPNManager::unregisterStatusObserver(
    const std::shared_ptr<IKEv2VPNManagerStatusRuntimeObserver>& observer) {
    statusManager_.removeRuntime(observer);
}

void IKEv2VPNManager::vpnManagerStateDidChange(const VPNManagerState& state) {
    const auto next = IKEv2VPNManagerStatus::from(state);
    // Reports that convert to the status already held stop here, so observers are not told of it
    // again.
    if (next == statusManager_.status()) return;
    statusManager_.setStatus(next);
}

// The call through the member pointer is virtual, so a delegate that does not override
// didFailToReachTunnelService() gets didFailToConnectToVPN() instead.
void IKEv2VPNManager::tellDelegate(void (IKEv2VPNManagerDelegate::*report)()) {
    std::weak_ptr<IKEv2VPNManagerDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        // The delegate set at this moment is the one told, even if another is set before the main
        // queue gets to the job. One destroyed by then is skipped.
        delegate = delegate_;
    }
    platform::DispatchQueue::main()->async([delegate, report] {
        if (auto current = delegate.lock()) (current.get()->*report)();
    });
}

void IKEv2VPNManager::vpnManagerDidFailToConnect() { tellDelegate(&IKEv2VPNManagerDelegate::didFailToConnectToVPN); }

void IKEv2VPNManager::vpnManagerDidFailToReachTunnelService() {
    tellDelegate(&IKEv2VPNManagerDelegate::didFailToReachTunnelService);
}

} // namespace ikev2
