#pragma once

#include "FerrowaveNetworkSDK/FerrowaveConnectionConfig.h"
#include "FerrowaveNetworkSDK/FerrowaveManagerStatus.h"
#include "FerrowaveNetworkSDK/FerrowaveStatusManager.h"
#include "TunnelKit/NEVPNManagerProtocol.h"
#include "TunnelKit/VPNManager.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ferrowave {

class FerrowaveManagerDelegate {
public:
    virtual ~FerrowaveManagerDelegate() = default;
    virtual void didFailToConnectToVPN() = 0;
    // A connect that failed because the tunnel service (which keeps the profiles and runs
    // the tunnels) could not be reached: no gateway was tried, and another would fare no
    // better until the service is back. Unless told apart, a failed connect like any other.
    virtual void didFailToReachTunnelService() { didFailToConnectToVPN(); }
};

// The Ferrowave SDK's facade: the application's requests go to the tunnel-manager core;
// the core's states come back as FerrowaveManagerStatus values for the observers.
// Observers and the delegate are held weakly and hear of changes on the main queue.
class FerrowaveManager : public tunnelkit::VPNManagerDelegate, public std::enable_shared_from_this<FerrowaveManager> {
public:
    // The one instance of the process, created on first use over the standard preferences.
    static std::shared_ptr<FerrowaveManager> shared();
    // A facade over the given core (the shared instance is made this way).
    static std::shared_ptr<FerrowaveManager> make(std::shared_ptr<tunnelkit::VPNManager> vpnManager);

    void setDelegate(std::weak_ptr<FerrowaveManagerDelegate> delegate);
    const std::shared_ptr<tunnelkit::VPNManager>& vpnManager() const { return vpnManager_; }
    std::optional<FerrowaveConnectionConfig> connectionConfig() const;
    FerrowaveStatusManager& statusManager() { return statusManager_; }
    FerrowaveManagerStatus currentStatus() const { return statusManager_.status(); }

    void connect(const FerrowaveConnectionConfig& config, tunnelkit::OnDemandRules onDemandRules);
    void disconnect(bool disableOnDemand);
    void isVPNProfileSet(std::function<void(bool)> completion);
    void createProfile(const FerrowaveConnectionConfig& config, tunnelkit::Success onSuccess,
                       tunnelkit::Failure onFailure);
    void set(const FerrowaveConnectionConfig& config, tunnelkit::OnDemandRules onDemandRules, bool enableOnDemand);
    void deletePassword(tunnelkit::Success onSuccess, tunnelkit::Failure onFailure);
    void deleteProfile();
    void setOnDemandRules(tunnelkit::OnDemandRules rules, bool enableOnDemand);
    // Adds the observer and tells it the current status at once, on the caller's thread.
    void registerStatusObserver(const std::shared_ptr<FerrowaveManagerStatusObserver>& observer);
    void unregisterStatusObserver(const std::shared_ptr<FerrowaveManagerStatusObserver>& observer);

    // The core's state record as a status (the error reason from the record's error code).
    static FerrowaveManagerStatus status(const tunnelkit::VPNManagerState& state);

    void vpnManagerStateDidChange(const tunnelkit::VPNManagerState& state) override;
    void vpnManagerDidFailToConnect() override;
    void vpnManagerDidFailToReachTunnelService() override;

private:
    // Tells the delegate of a failed connect, on the main queue.
    void tellDelegate(void (FerrowaveManagerDelegate::*report)());

    explicit FerrowaveManager(std::shared_ptr<tunnelkit::VPNManager> vpnManager);

    std::shared_ptr<tunnelkit::VPNManager> vpnManager_;
    mutable std::mutex mutex_;
    std::weak_ptr<FerrowaveManagerDelegate> delegate_;
    std::optional<FerrowaveConnectionConfig> connectionConfig_;
    FerrowaveStatusManager statusManager_;
};

} // namespace ferrowave
