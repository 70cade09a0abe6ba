#pragma once

#include "VPN/ConnectionManagerProtocol.h"
#include "VPN/VPN.h"
#include "VPN/VPNConnector.h"
#include "VPN/VPNConnectorDelegate.h"
#include "VPN/VPNProfileManager.h"

#include "platform/concurrency/CurrentValueSubject.h"

#include <memory>
#include <mutex>

namespace velmora {

// Runs the connector and is the single receiver of tunnel status: it keeps the current
// status and broadcasts every change as "vpnStatusDidChangeNotification" with the status
// under "vpnStatus". While a connect sequence runs it shows only connecting and finally
// connected: the disconnected, disconnecting and invalid reports of single failed attempts
// stay hidden. Main queue only, except status(): the data refreshes read it from their own
// queue (the location refresh asks whether a tunnel is up), so it is kept under a lock.
class ConnectionManager final : public ConnectionManagerProtocol,
                                public VPNStatusObserver,
                                public VPNConnectorDelegate,
                                public std::enable_shared_from_this<ConnectionManager> {
public:
    // Becomes the facade's status observer and the connector's delegate (both weak).
    static std::shared_ptr<ConnectionManager> make(std::shared_ptr<VPN> vpn, std::shared_ptr<VPNConnector> connector,
                                                   std::shared_ptr<VPNProfileManager> profileManager);

    void connectToBundle(const clientapi::ServerBundle& bundle, std::optional<platform::NEOnDemandRules> rules,
                         std::optional<ThreatBlockConfig> threatBlockConfig, bool isReconnect) override;
    void connectToBundles(const std::vector<clientapi::ServerBundle>& bundles,
                          std::optional<platform::NEOnDemandRules> rules,
                          std::optional<ThreatBlockConfig> threatBlockConfig, bool isReconnect) override;
    // Ends any sequence and removes the system profiles (sign-out).
    void stop() override;

    VPNStatus status() const override;
    bool connectorIsActive() const override { return connectorIsActive_; }
    const std::shared_ptr<VPNConnector>& connector() const override { return connector_; }
    const std::shared_ptr<VPN>& vpn() const override { return vpn_; }
    const std::shared_ptr<VPNProfileManager>& profileManager() const override { return profileManager_; }

    void vpnStatusDidChange(const VPNStatus& status) override;
    void vpnDidFailToConnect(std::optional<VPNError> error) override;

    void connectorDidFail(VPNError error) override;
    void connectorDidFinish() override;

    // True from a connect that ended because the OpenVPN helper could not be reached nor
    // started, until a tunnel comes up: the main screen tells the member why nothing
    // connects, where only the log said so. Main queue.
    const platform::CurrentValueSubject<bool> helperUnavailable{false};

private:
    ConnectionManager(std::shared_ptr<VPN> vpn, std::shared_ptr<VPNConnector> connector,
                      std::shared_ptr<VPNProfileManager> profileManager);

    template <typename Start>
    void run(Start&& start);
    void setStatus(const VPNStatus& status);

    const std::shared_ptr<VPN> vpn_;
    const std::shared_ptr<VPNConnector> connector_;
    const std::shared_ptr<VPNProfileManager> profileManager_;
    bool connectorIsActive_ = false;
    // The last run ended with a failure and nothing has come up since.
    bool runFailed_ = false;
    // Written on the main queue only; read from any thread under statusMutex_.
    mutable std::mutex statusMutex_;
    VPNStatus status_ = VPNStatus::invalid();
    // The drivers' latest merged report, also one held back while a sequence ran.
    VPNStatus reported_ = VPNStatus::invalid();
};

} // namespace velmora
