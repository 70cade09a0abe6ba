#pragma once

#include "TunnelKit/VPNConfig.h"
#include "TunnelKit/VPNState.h"
#include "platform/tunnels/NEOnDemandRule.h"
#include "platform/tunnels/NEVPNConnection.h"
#include "platform/tunnels/NEVPNManager.h"
#include "platform/tunnels/NEVPNProtocol.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tunnelkit {

using Success = std::function<void()>;
using Failure = std::function<void(std::exception_ptr)>;
using OnDemandRules = std::optional<platform::NEOnDemandRules>;

// The tunnel SDK's queued operations on one system VPN profile. Each queued operation
// returns at once and reports only through its optional callbacks, which run on the
// preferences store's thread.
class NEVPNManagerProtocol {
public:
    virtual ~NEVPNManagerProtocol() = default;

    virtual std::shared_ptr<platform::NEVPNManager> systemManager() const = 0;
    std::shared_ptr<platform::NEVPNConnection> connection() const { return systemManager()->connection(); }
    VPNState vpnState() const { return vpnStateFromStatus(connection()->status()); }
    platform::NEVPNProtocolPtr protocolConfiguration() const { return systemManager()->protocolConfiguration(); }
    void setProtocolConfiguration(platform::NEVPNProtocolPtr protocol) {
        systemManager()->setProtocolConfiguration(std::move(protocol));
    }
    void loadFromPreferences(std::function<void(std::exception_ptr)> completion) {
        systemManager()->loadFromPreferences(std::move(completion));
    }

    // A connect of this profile follows: whatever can get ready before its profile is saved
    // may start now. Sent once before the connect that follows, which then sends no other.
    virtual void prepareConnect() {}
    virtual void connect(std::optional<std::string> providerBundleIdentifier, VPNConfig config, OnDemandRules rules,
                         Success onSuccess, Failure onFailure) = 0;
    virtual void disconnect(bool disableOnDemand, Success onSuccess, Failure onFailure) = 0;
    virtual void saveConfig(std::optional<std::string> providerBundleIdentifier, VPNConfig config, OnDemandRules rules,
                            bool enableOnDemand, Success onSuccess, Failure onFailure) = 0;
    virtual void setOnDemandRules(OnDemandRules rules, bool enableOnDemand, Success onSuccess, Failure onFailure) = 0;
    virtual void isProfileSet(std::function<void(bool)> completion) = 0;
    virtual void createProfile(std::optional<std::string> providerBundleIdentifier, VPNConfig config, Success onSuccess,
                               Failure onFailure) = 0;
    virtual void deletePassword(Success onSuccess, Failure onFailure) = 0;
    virtual void deleteProfile(Success onSuccess, Failure onFailure) = 0;
};

} // namespace tunnelkit
