#pragma once

#include "IKEv2NetworkSDK/VPNConfig.h"
#include "TunnelKit/NEVPNManagerProtocol.h"
#include "TunnelKit/SDKContext.h"
#include "platform/tunnels/NEVPNManager.h"

#include <memory>

namespace ikev2 {

using tunnelkit::Failure;
using tunnelkit::OnDemandRules;
using tunnelkit::Success;

// The IKEv2 SDK's queued operations on the application's personal VPN profile. Like the
// tunnel-provider operations, with an IKEv2 protocol, a gateway identity check before
// connect, saveConfig and createProfile, a disconnect that stops only after its save and
// reports two seconds later, and a deletePassword that drops the password reference.
class NEVPNManagerProtocol {
public:
    NEVPNManagerProtocol(tunnelkit::SDKContextPtr context, std::shared_ptr<platform::NEVPNManager> manager);

    const std::shared_ptr<platform::NEVPNManager>& systemManager() const { return manager_; }
    std::shared_ptr<platform::NEVPNConnection> connection() const { return manager_->connection(); }
    tunnelkit::VPNState vpnState() const { return tunnelkit::vpnStateFromStatus(connection()->status()); }
    platform::NEVPNProtocolPtr protocolConfiguration() const { return manager_->protocolConfiguration(); }
    void loadFromPreferences(std::function<void(std::exception_ptr)> completion) {
        manager_->loadFromPreferences(std::move(completion));
    }

    void connect(VPNConfig config, OnDemandRules rules, Success onSuccess, Failure onFailure);
    void disconnect(bool disableOnDemand, Success onSuccess, Failure onFailure);
    void saveConfig(VPNConfig config, OnDemandRules rules, bool enableOnDemand, Success onSuccess, Failure onFailure);
    void setOnDemandRules(OnDemandRules rules, bool enableOnDemand, Success onSuccess, Failure onFailure);
    void isProfileSet(std::function<void(bool)> completion);
    void createProfile(VPNConfig config, Success onSuccess, Failure onFailure);
    void deletePassword(Success onSuccess, Failure onFailure);
    void deleteProfile(Success onSuccess, Failure onFailure);

private:
    tunnelkit::SDKContextPtr context_;
    std::shared_ptr<platform::NEVPNManager> manager_;
};

} // namespace ikev2
