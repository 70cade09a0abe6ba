#pragma once

#include "ClientAPISDK/ServerBundle.h"
#include "Core/AppSettingsStorable.h"
#include "Core/PopoverDelegate.h"
#include "VPN/ThreatBlockConfigProvider.h"
#include "VPN/ConnectionManagerProtocol.h"
#include "VPN/ReachabilityObserverProtocol.h"
#include "VPN/ReachabilityProvider.h"
#include "VPN/VPNDriverProtocol.h"
#include "VPN/VPNAuthenticator.h"
#include "VPN/VPNStatus.h"
#include "Core/Logger/VPNWrapperLogger.h"
#include "VPN/Wizard.h"
#include "VPN/WorkspaceStatusProvider.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

// The one door through which the application connects and disconnects. A connect request
// waits (once, without a time-out) while the network is not reachable, shows the
// keychain-access notice once when the settings ask for it, and then goes to the
// connection manager with one "ignore" on-demand rule and the current threat-block
// configuration. Main queue only; must be held by a shared_ptr.
class ConnectionHelper final : public std::enable_shared_from_this<ConnectionHelper> {
public:
    struct Parts {
        std::shared_ptr<ConnectionManagerProtocol> connectionManager;
        std::shared_ptr<VPNAuthenticator> authenticator;
        std::shared_ptr<WorkspaceStatusProvider> workspaceStatusProvider;
        std::shared_ptr<Wizard> keychainAccessIntroduction;
        std::shared_ptr<ThreatBlockConfigProvider> threatBlockConfigProvider;
        std::shared_ptr<ReachabilityObserverProtocol> reachabilityObserver;
        std::shared_ptr<ReachabilityProvider> reachabilityProvider;  // optional: without it the network is unreachable
        std::shared_ptr<AppSettingsStorable> appSettings;
        // The application's logger; the shared one when null.
        std::shared_ptr<VPNWrapperLogger> logger;
    };

    explicit ConnectionHelper(Parts parts);

    void setDelegate(std::weak_ptr<PopoverDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<PopoverDelegate> delegate() const { return delegate_.lock(); }
    const std::shared_ptr<ConnectionManagerProtocol>& connectionManager() const { return parts_.connectionManager; }

    void connectToBundle(const clientapi::ServerBundle& bundle, bool isReconnect);
    void connectToBundles(const std::vector<clientapi::ServerBundle>& bundles, bool isReconnect);
    // Stops a running sequence, drops a request waiting for the network, disconnects the
    // active driver, and removes the profile password when the gateway needed confirmation.
    void disconnect();
    void createVPNProfile(std::function<void()> onSuccess, VPNDriverProtocol::FailureCompletion onFailure);
    void deleteVPNProfilePassword(bool onlyWhenIdle);
    // Reconnects only while the user wants to be connected and no sequence runs.
    void reconnectAfterUnexpectedDisconnection(const std::optional<clientapi::ServerBundle>& bundle);
    // The current status when it concerns this gateway, else disconnected without details.
    VPNStatus status(const std::optional<clientapi::ServerBundle>& bundle) const;

    // The user's intent: true from a request handed on until disconnect().
    bool isConnectionActive() const { return isConnectionActive_; }

private:
    using Request = std::function<void()>;

    void proceedWithConnect(bool isReconnect, const Request& request);
    void showKeychainNotice(const Request& request, bool isReconnect);
    void waitForNetwork(const Request& request);
    platform::NEOnDemandRules onDemandRules() const;
    VPNWrapperLogger& log() const { return *logger_; }

    const Parts parts_;
    std::shared_ptr<VPNWrapperLogger> logger_;
    std::weak_ptr<PopoverDelegate> delegate_;
    bool isConnectionActive_ = false;
};

} // namespace velmora
