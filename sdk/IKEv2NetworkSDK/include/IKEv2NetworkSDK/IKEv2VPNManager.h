#pragma once

#include "IKEv2NetworkSDK/IKEv2VPNConnectionConfig.h"
#include "IKEv2NetworkSDK/IKEv2VPNManagerStatus.h"
#include "IKEv2NetworkSDK/IKEv2VPNStatusManager.h"
#include "IKEv2NetworkSDK/VPNManager.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ikev2 {

class IKEv2VPNManagerDelegate {
public:
    virtual ~IKEv2VPNManagerDelegate() = default;
    virtual void didFailToConnectToVPN() = 0;
    // A connect that failed because the tunnel service (which keeps the profiles and runs
    // the tunnels) could not be reached: no gateway was tried, and another would fare no
    // better until the service is back. Unless told apart, a failed connect like any other.
    virtual void didFailToReachTunnelService() { didFailToConnectToVPN(); }
};

// The IKEv2 SDK's facade over the application's personal VPN profile. Observers and the
// delegate are held weakly and hear of changes on the main queue.
class IKEv2VPNManager : public VPNManagerDelegate, public std::enable_shared_from_this<IKEv2VPNManager> {
public:
    // The one instance of the process, over the standard store's personal profile.
    static std::shared_ptr<IKEv2VPNManager> shared();
    // A facade over the given personal profile (the shared instance is made this way).
    static std::shared_ptr<IKEv2VPNManager> make(std::shared_ptr<platform::NEVPNManager> systemManager);

    void setDelegate(std::weak_ptr<IKEv2VPNManagerDelegate> delegate);
    const std::shared_ptr<VPNManager>& vpnManager() const { return vpnManager_; }
    std::optional<IKEv2VPNConnectionConfig> connectionConfig() const;
    IKEv2VPNManagerStatus status() const { return statusManager_.status(); }
    std::shared_ptr<IKEv2VPNManagerStatusObject> currentStatus() const;
    IKEv2VPNStatusManager& statusManager() { return statusManager_; }

    void connect(const IKEv2VPNConnectionConfig& config, OnDemandRules onDemandRules);
    void disconnect(bool disableOnDemand);
    void isVPNProfileSet(std::function<void(bool)> completion);
    void createProfile(const IKEv2VPNConnectionConfig& config, Success onSuccess, Failure onFailure);
    void set(const IKEv2VPNConnectionConfig& config, OnDemandRules onDemandRules, bool enableOnDemand);
    void deletePassword(Success onSuccess, Failure onFailure);
    void deleteProfile();
    void setOnDemandRules(OnDemandRules rules, bool enableOnDemand);

    // Adds the observer and tells it the current status at once.
    void registerStatusObserver(const std::shared_ptr<IKEv2VPNManagerStatusObserver>& observer);
    void unregisterStatusObserver(const std::shared_ptr<IKEv2VPNManagerStatusObserver>& observer);
    // Adds the observer without telling it anything until the next change.
    void registerStatusObserver(const std::shared_ptr<IKEv2VPNManagerStatusRuntimeObserver>& observer);
    void unregisterStatusObserver(const std::shared_ptr<IKEv2VPNManagerStatusRuntimeObserver>& observer);

    void vpnManagerStateDidChange(const VPNManagerState& state) override;
    void vpnManagerDidFailToConnect() override;
    void vpnManagerDidFailToReachTunnelService() override;

private:
    // Tells the delegate of a failed connect, on the main queue.
    void tellDelegate(void (IKEv2VPNManagerDelegate::*report)());

    explicit IKEv2VPNManager(std::shared_ptr<VPNManager> vpnManager);

    std::shared_ptr<VPNManager> vpnManager_;
    mutable std::mutex mutex_;
    std::weak_ptr<IKEv2VPNManagerDelegate> delegate_;
    std::optional<IKEv2VPNConnectionConfig> connectionConfig_;
    IKEv2VPNStatusManager statusManager_;
};

} // namespace ikev2
