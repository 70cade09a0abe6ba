#pragma once

#include "IKEv2NetworkSDK/NEVPNManagerProtocol.h"
#include "IKEv2NetworkSDK/VPNConfig.h"
#include "TunnelKit/VPNManager.h"
#include "TunnelKit/VPNManagerState.h"
#include "TunnelKit/VPNStateHandler.h"

#include <memory>
#include <mutex>
#include <optional>

namespace ikev2 {

using tunnelkit::VPNManagerDelegate;
using tunnelkit::VPNManagerState;
using tunnelkit::VPNState;

// The IKEv2 SDK's tunnel manager over the personal VPN profile. Unlike the core manager
// it has its profile from the start (nothing is parked), installs a reconnect's scheduled
// connect only once the disconnect has succeeded, and uses the SDK's connect time-out.
class VPNManager : public tunnelkit::VPNStateHandlerDelegate, public std::enable_shared_from_this<VPNManager> {
public:
    static std::shared_ptr<VPNManager> make(std::shared_ptr<NEVPNManagerProtocol> manager);

    void setDelegate(std::weak_ptr<VPNManagerDelegate> delegate);
    const std::shared_ptr<NEVPNManagerProtocol>& manager() const { return manager_; }
    const std::shared_ptr<tunnelkit::VPNStateHandler>& stateHandler() const { return stateHandler_; }
    std::optional<VPNManagerState> state() const;
    bool isConnecting() const;

    void createProfile(VPNConfig config, Success onSuccess, Failure onFailure);
    void setOnDemandRules(OnDemandRules rules, bool enableOnDemand);
    void deleteProfile();
    void connect(VPNConfig config, OnDemandRules rules);
    void disconnect(bool disableOnDemand);
    // tunnelServiceUnreachable: the delegate hears vpnManagerDidFailToReachTunnelService.
    void didFailToConnect(bool tunnelServiceUnreachable = false);
    void deletePassword(Success onSuccess = nullptr, Failure onFailure = nullptr);

    void stateDidChange(VPNState state, const std::optional<platform::ErrorObject>& error) override;
    void flowDidFinish(const std::shared_ptr<tunnelkit::VPNStateFlow>& flow) override;
    void flowDidFail(const std::shared_ptr<tunnelkit::VPNStateFlow>& flow) override;
    void flowDidTimeout(const std::shared_ptr<tunnelkit::VPNStateFlow>& flow) override;

private:
    explicit VPNManager(std::shared_ptr<NEVPNManagerProtocol> manager);
    void startConnection(const VPNConfig& config, const OnDemandRules& rules);
    void log(const std::string& text) const;
    void logError(const std::string& text) const;
    // Whether the flow that just failed did so for want of the tunnel service.
    bool failedForWantOfTunnelService() const;

    tunnelkit::SDKContextPtr context_;
    std::shared_ptr<NEVPNManagerProtocol> manager_;
    std::shared_ptr<tunnelkit::VPNStateHandler> stateHandler_;
    mutable std::mutex mutex_;
    std::weak_ptr<VPNManagerDelegate> delegate_;
    std::optional<VPNManagerState> state_;
    bool isConnecting_ = false;
    std::optional<VPNConfig> currentConfig_;
};

} // namespace ikev2
