#include "VPN/VPNConnector.h"

#include "Core/Logger/VPNWrapper.h"
#include "VPN/LocalVerificationRefused.h"

#include "platform/concurrency/DispatchQueue.h"

#include <algorithm>
#include <set>

namespace velmora {

using clientapi::ServerProtocol;

namespace {

constexpr const char* tag = "[VPN][VPNConnector] ";

std::string serverText(const std::optional<Server>& server) { return server ? server->description() : "<nil>"; }

VPNError errorOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const VPNErrorException& e) {
        return e.error();
    } catch (const LocalVerificationRefused&) {
        return VPNError::unauthorized;
    } catch (const std::exception& e) {
        VPNWrapper::error(std::string(tag) + "Unexpected failure: " + e.what());
    } catch (...) {
    }
    // Nothing else is thrown on this road; should something be, the request cannot go on as built.
    return VPNError::invalidConfiguration;
}

} // namespace

VPNConnector::VPNConnector(Parts parts) : parts_(std::move(parts)) {}

VPNConnector::~VPNConnector() { cancelPause(); }

void VPNConnector::connectToBundle(const clientapi::ServerBundle& bundle, std::optional<platform::NEOnDemandRules> rules,
                                   std::optional<ThreatBlockConfig> threatBlockConfig, bool isReconnect) {
    auto user = parts_.usersStorage->currentUser();
    if (!user) throw VPNErrorException(VPNError::usedDoesNotExist);
    VPNWrapper::info(std::string(tag) + "Will build servers list. User location available = " +
                     (user->location ? "true" : "false"));
    auto lists = parts_.serversListBuilder->buildServerLists(bundle, user->location);
    if (!lists || lists->empty()) throw VPNErrorException(VPNError::noAvailableServers);
    begin(bundle.id, std::move(*lists), std::move(rules), std::move(threatBlockConfig), isReconnect, false);
}

void VPNConnector::connectToBundles(const std::vector<clientapi::ServerBundle>& bundles,
                                    std::optional<platform::NEOnDemandRules> rules,
                                    std::optional<ThreatBlockConfig> threatBlockConfig, bool isReconnect) {
    auto user = parts_.usersStorage->currentUser();
    if (!user) throw VPNErrorException(VPNError::usedDoesNotExist);
    auto chosen = parts_.serversListBuilder->buildServerListsForAnyOf(bundles, user->location);
    if (!chosen || !chosen->second || chosen->second->empty()) throw VPNErrorException(VPNError::noAvailableServers);
    begin(chosen->first, std::move(*chosen->second), std::move(rules), std::move(threatBlockConfig), isReconnect, true);
}

void VPNConnector::begin(std::optional<int64_t> bundleId, ServerLists lists,
                         std::optional<platform::NEOnDemandRules> rules,
                         std::optional<ThreatBlockConfig> threatBlockConfig, bool isReconnect, bool anyOf) {
    if (!parts_.authenticator || isReconnect) {
        startConnecting(lists, std::move(rules), std::move(threatBlockConfig));
        return;
    }
    // Kept apart from the sequence's own fields: a sequence under way goes on untouched
    // until the confirmation is given.
    pending_ = PendingRequest{std::move(lists), std::move(rules), std::move(threatBlockConfig)};
    if (anyOf) {
        parts_.authenticator->verifyBeforeConnectToBundles(bundleId, weak_from_this());
    } else {
        parts_.authenticator->verifyBeforeConnectToBundle(bundleId, weak_from_this());
    }
}

void VPNConnector::startConnecting() {
    if (!pending_) throw VPNErrorException(VPNError::noAvailableServers);
    auto request = std::move(*pending_);
    pending_.reset();
    startConnecting(request.serverLists, std::move(request.rules), std::move(request.threatBlockConfig));
}

void VPNConnector::connectorDidFail(std::exception_ptr error) {
    pending_.reset();
    auto reason = errorOf(error);
    if (auto d = delegate()) d->connectorDidFail(reason);
}

void VPNConnector::startConnecting(const ServerLists& serverLists, std::optional<platform::NEOnDemandRules> rules,
                                   std::optional<ThreatBlockConfig> threatBlockConfig) {
    if (parts_.reachabilityProvider && !parts_.reachabilityProvider->currentStatus().isReachable()) {
        throw VPNErrorException(VPNError::noNetwork);
    }
    auto service = parts_.userServicesStorage->vpnService();
    if (!service) throw VPNErrorException(VPNError::serviceIsNotAvailable);
    bool valid = service->expiresAt &&
                 (*service->expiresAt > platform::Clock::shared()->now() || service->ignoreExpiresAt.value_or(false));
    if (!valid) throw VPNErrorException(VPNError::serviceIsExpired);
    auto credentials = parts_.credentialsStorage->credentials();
    if (!credentials) throw VPNErrorException(VPNError::credentialsDoesNotExist);

    credentials_.reset();
    credentials_.emplace(*credentials);
    serversList_ = serverLists;
    threatBlockConfig_ = std::move(threatBlockConfig);
    onDemandConfig_.reset();
    onDemandConfig_.emplace(std::move(rules), true);
    prepareAttempts();
}

void VPNConnector::prepareAttempts() {
    parts_.protocolPicker->buildConnectPolicy(serversList_);
    parts_.serversRotator->resetCounters();
    cancelPause();
    failedThisRound_.clear();
    rounds_ = 0;
    inProgress_ = true;
    skipLastServer_ = true;
    connectNext();
}

void VPNConnector::connectNext() {
    std::optional<VPNError> error;
    std::optional<Server> server;
    if (!serversList_) {
        error = VPNError::noAvailableServers;
    } else if (!credentials_) {
        error = VPNError::credentialsDoesNotExist;
    } else {
        try {
            server = nextServer(*serversList_);
        } catch (const VPNErrorException& e) {
            error = e.error();
        }
    }
    if (error) {
        end(*error);
        return;
    }

    VPNWrapper::info(std::string(tag) + "Did pick server: " + server->description());
    std::optional<CustomDNSServer> customDNS;
    if (parts_.customDNSProvider) customDNS = parts_.customDNSProvider->customDNSServer(server->hostname);
    if (customDNS) VPNWrapper::info(std::string(tag) + "Will use custom DNS servers");

    std::optional<OnDemandConfig> onDemand;
    if (onDemandConfig_) {
        onDemand.emplace(*onDemandConfig_);
    } else {
        onDemand.emplace(std::nullopt, true);
    }
    VPNConfig config(server->hostname, server->ip, server->serverPublicKey, server->serverLocalIp,
                     server->serverProtocol, *credentials_, server->connectionTag(), *onDemand, threatBlockConfig_,
                     customDNS ? std::optional(customDNS->dnsAddresses()) : std::nullopt, server->tunnelCidrs);

    if (!threatBlockConfig_ || threatBlockConfig_->enabled) {
        VPNWrapper::info(std::string(tag) + "Will try to connect to server: " + server->description() +
                         " using ThreatBlock config: " + (threatBlockConfig_ ? threatBlockConfig_->description() : "<none>"));
    } else {
        VPNWrapper::info(std::string(tag) + "Will try to connect to server: " + server->description() +
                         " without ThreatBlock");
    }
    // Set before the driver is asked, so a status it reports at once already finds its server.
    currentServer_ = server;
    parts_.vpn->connect(config);
}

Server VPNConnector::nextServer(const ServerLists& lists) {
    auto protocol = parts_.protocolPicker->nextProtocol();
    if (!protocol) throw VPNErrorException(VPNError::noAvailableServers);
    auto list = lists.find(*protocol);
    if (list == lists.end()) throw VPNErrorException(VPNError::noAvailableServers);
    Server server = parts_.serversRotator->nextServer(list->second, *protocol);
    if (skipLastServer_) {
        auto last = parts_.connectionLog->lastServer();
        if (last && *last == server) {
            // The server that worked last time is tried once later, not first: if it were
            // the reason for this connect (it went down), starting elsewhere is quicker.
            server = parts_.serversRotator->nextServer(list->second, *protocol);
            skipLastServer_ = false;
        }
    }
    return server;
}

void VPNConnector::didConnect() {
    VPNWrapper::info(std::string(tag) + "Did connect to server: " + serverText(currentServer_));
    inProgress_ = false;
    cancelPause();
    if (auto d = delegate()) d->connectorDidFinish();
    if (parts_.protocolPicker->isAutomaticPolicy()) {
        parts_.connectionLog->recordSuccessfulConnection(currentServer_);
    } else {
        parts_.connectionLog->setLastServer(currentServer_);
    }
    currentServer_.reset();
}

void VPNConnector::didFailToConnect(std::optional<VPNError> error) {
    // A late report for an attempt that already failed; the next round is scheduled.
    if (pause_) return;
    VPNWrapper::info(std::string(tag) + "Did fail to connect to server: " + serverText(currentServer_));
    if (error && (*error == VPNError::credentialsDoesNotExist || *error == VPNError::invalidConfiguration ||
                  *error == VPNError::helperIsNotAvailable || *error == VPNError::tunnelServiceIsNotAvailable)) {
        end(*error);
        return;
    }
    if (currentServer_ &&
        std::find(failedThisRound_.begin(), failedThisRound_.end(), *currentServer_) == failedThisRound_.end()) {
        failedThisRound_.push_back(*currentServer_);
    }
    if (!roundIsOver()) {
        connectNext();
        return;
    }
    failedThisRound_.clear();
    ++rounds_;
    auto pause = firstRoundPause * (1LL << std::min(rounds_ - 1, 5));
    if (pause > longestRoundPause) pause = longestRoundPause;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(pause).count();
    VPNWrapper::info(std::string(tag) + "Every server did fail, next attempt in " + std::to_string(seconds) + " s");
    std::weak_ptr<VPNConnector> weak = weak_from_this();
    pause_ = platform::DispatchQueue::main()->asyncAfter(pause, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->pause_.reset();
        if (self->inProgress_) self->connectNext();
    });
}

bool VPNConnector::roundIsOver() const {
    if (!serversList_) return false;
    std::set<ServerProtocol> technologies(parts_.protocolPicker->connectPolicy.begin(),
                                          parts_.protocolPicker->connectPolicy.end());
    for (auto technology : technologies) {
        auto list = serversList_->find(technology);
        if (list == serversList_->end()) continue;
        for (const auto& server : list->second) {
            if (std::find(failedThisRound_.begin(), failedThisRound_.end(), server) == failedThisRound_.end()) {
                return false;
            }
        }
    }
    return true;
}

void VPNConnector::stop() {
    VPNWrapper::info(std::string(tag) + "Stopping because app is diconnecting");
    inProgress_ = false;
    cancelPause();
    if (auto d = delegate()) d->connectorDidFinish();
    currentServer_.reset();
}

void VPNConnector::end(VPNError error) {
    VPNWrapper::error(std::string(tag) + "Did fail with error: " + caseName(error));
    inProgress_ = false;
    skipLastServer_ = false;
    cancelPause();
    if (auto d = delegate()) d->connectorDidFail(error);
}

void VPNConnector::cancelPause() {
    if (pause_) pause_->cancel();
    pause_.reset();
}

} // namespace velmora
