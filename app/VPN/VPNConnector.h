#pragma once

#include "ClientAPISDK/ServerBundle.h"
#include "LocalDatabase/Stores/CustomDNSServersStorage.h"
#include "LocalDatabase/Stores/UserServicesStorage.h"
#include "LocalDatabase/Stores/UsersStorage.h"
#include "VPN/ThreatBlockConfig.h"
#include "VPN/OnDemandConfig.h"
#include "VPN/ReachabilityProvider.h"
#include "Models/ServerLists.h"
#include "VPN/ServersListBuilder.h"
#include "VPN/ServersRotator.h"
#include "VPN/VPN.h"
#include "VPN/VPNAuthenticator.h"
#include "VPN/VPNConnectionLog.h"
#include "VPN/VPNConnectorDelegate.h"
#include "VPN/VPNConnectorGate.h"
#include "Models/VPNCredentials.h"
#include "VPN/VPNProtocolPicker.h"

#include "platform/concurrency/Clock.h"
#include "platform/concurrency/DispatchWorkItem.h"
#include "platform/tunnels/NEOnDemandRule.h"

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

// The state machine of one connect request: checks the user, the VPN service, the
// credentials and the network, asks for local confirmation where the organization wants
// it, and then makes one attempt after another, each with the next technology of the
// protocol policy and the next server of that technology, until one connects.
//
// Attempts follow each other at once until every server of every technology in the
// policy has failed once in this sequence; from then on each new round of the servers
// starts after a pause of 2 s, doubling per round up to 60 s, so a gateway that is down
// is not hammered for ever. Runs on the main queue only.
class VPNConnector final : public VPNConnectorGate, public std::enable_shared_from_this<VPNConnector> {
public:
    struct Parts {
        std::shared_ptr<VPN> vpn;
        std::shared_ptr<UsersStorageProtocol> usersStorage;
        std::shared_ptr<UserServicesCredentialsStorageProtocol> credentialsStorage;
        std::shared_ptr<UserServicesStorageProtocol> userServicesStorage;
        std::shared_ptr<ServersListBuilder> serversListBuilder;
        std::shared_ptr<VPNProtocolPicker> protocolPicker;
        std::shared_ptr<ServersRotator> serversRotator;
        std::shared_ptr<VPNConnectionLog> connectionLog;
        std::shared_ptr<ReachabilityProvider> reachabilityProvider;   // optional
        std::shared_ptr<CustomDNSProvider> customDNSProvider;         // optional
        std::shared_ptr<VPNAuthenticator> authenticator;              // optional
    };

    static constexpr platform::Duration firstRoundPause = std::chrono::seconds(2);
    static constexpr platform::Duration longestRoundPause = std::chrono::seconds(60);

    explicit VPNConnector(Parts parts);
    ~VPNConnector() override;

    void setDelegate(std::weak_ptr<VPNConnectorDelegate> delegate) { delegate_ = std::move(delegate); }

    // Throw VPNErrorException when the request cannot begin; a request that needs
    // confirmation goes on when the authenticator answers, and reports to the delegate.
    void connectToBundle(const clientapi::ServerBundle& bundle, std::optional<platform::NEOnDemandRules> rules,
                         std::optional<ThreatBlockConfig> threatBlockConfig, bool isReconnect);
    void connectToBundles(const std::vector<clientapi::ServerBundle>& bundles,
                          std::optional<platform::NEOnDemandRules> rules,
                          std::optional<ThreatBlockConfig> threatBlockConfig, bool isReconnect);

    // The network, service, expiry and credentials checks, then the first attempt. Throws.
    void startConnecting(const ServerLists& serverLists, std::optional<platform::NEOnDemandRules> rules,
                         std::optional<ThreatBlockConfig> threatBlockConfig);

    // The outcome of the attempt under way.
    void didConnect();
    // error: the driver's reason, when it knows one. Missing credentials or an invalid
    // configuration end the sequence, since another attempt cannot mend them.
    void didFailToConnect(std::optional<VPNError> error);
    // Ends the sequence because the user disconnects (or signs out).
    void stop();

    const Parts& parts() const { return parts_; }
    bool inProgress() const { return inProgress_; }
    bool skipLastServer() const { return skipLastServer_; }
    const std::optional<Server>& currentServer() const { return currentServer_; }
    // True while the pause before the next round of attempts runs.
    bool isPausing() const { return static_cast<bool>(pause_); }

    // VPNConnectorGate: the authenticator's answer for the request waiting for it.
    void startConnecting() override;
    void connectorDidFail(std::exception_ptr error) override;

private:
    struct PendingRequest {
        ServerLists serverLists;
        std::optional<platform::NEOnDemandRules> rules;
        std::optional<ThreatBlockConfig> threatBlockConfig;
    };

    void begin(std::optional<int64_t> bundleId, ServerLists lists, std::optional<platform::NEOnDemandRules> rules,
               std::optional<ThreatBlockConfig> threatBlockConfig, bool isReconnect, bool anyOf);
    void prepareAttempts();
    void connectNext();
    Server nextServer(const ServerLists& lists);
    void end(VPNError error);
    // Whether every server of every technology of the policy has failed in this round.
    bool roundIsOver() const;
    void cancelPause();
    std::shared_ptr<VPNConnectorDelegate> delegate() const { return delegate_.lock(); }

    const Parts parts_;
    std::weak_ptr<VPNConnectorDelegate> delegate_;

    std::optional<ServerLists> serversList_;
    std::optional<VPNCredentials> credentials_;
    std::optional<OnDemandConfig> onDemandConfig_;
    std::optional<ThreatBlockConfig> threatBlockConfig_;
    std::optional<Server> currentServer_;
    bool inProgress_ = false;
    bool skipLastServer_ = false;

    std::optional<PendingRequest> pending_;
    std::vector<Server> failedThisRound_;
    int rounds_ = 0;
    platform::WorkItemPtr pause_;
};

} // namespace velmora
