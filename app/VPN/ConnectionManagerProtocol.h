#pragma once

#include "ClientAPISDK/ServerBundle.h"
#include "VPN/ThreatBlockConfig.h"
#include "VPN/VPNStatus.h"

#include "platform/tunnels/NEOnDemandRule.h"

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class VPN;
class VPNConnector;
class VPNProfileManager;

// The connection manager as the connection helper and the observers hold it.
class ConnectionManagerProtocol {
public:
    virtual ~ConnectionManagerProtocol() = default;

    virtual void connectToBundle(const clientapi::ServerBundle& bundle, std::optional<platform::NEOnDemandRules> rules,
                                 std::optional<ThreatBlockConfig> threatBlockConfig, bool isReconnect) = 0;
    virtual void connectToBundles(const std::vector<clientapi::ServerBundle>& bundles,
                                  std::optional<platform::NEOnDemandRules> rules,
                                  std::optional<ThreatBlockConfig> threatBlockConfig, bool isReconnect) = 0;
    virtual void stop() = 0;

    // The current merged tunnel status.
    virtual VPNStatus status() const = 0;
    // True from the start of a connect request until its sequence finishes or fails.
    virtual bool connectorIsActive() const = 0;
    virtual const std::shared_ptr<VPNConnector>& connector() const = 0;
    virtual const std::shared_ptr<VPN>& vpn() const = 0;
    virtual const std::shared_ptr<VPNProfileManager>& profileManager() const = 0;
};

} // namespace velmora
