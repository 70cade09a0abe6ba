#include "VPN/ConnectionHelper.h"

#include "Core/Logger/AppLoggerVPNWrapperLogger.h"
#include "VPN/VPN.h"
#include "VPN/VPNConnector.h"
#include "VPN/VPNProfileManager.h"

namespace velmora {

ConnectionHelper::ConnectionHelper(Parts parts)
    : parts_(std::move(parts)), logger_(parts_.logger ? parts_.logger : AppLoggerVPNWrapperLogger::shared()) {}

platform::NEOnDemandRules ConnectionHelper::onDemandRules() const {
    return {platform::NEOnDemandRule(platform::NEOnDemandRule::Action::ignore)};
}

void ConnectionHelper::connectToBundle(const clientapi::ServerBundle& bundle, bool isReconnect) {
    std::weak_ptr<ConnectionHelper> weak = weak_from_this();
    Request request = [weak, bundle, isReconnect] {
        auto self = weak.lock();
        if (!self) return;
        self->parts_.connectionManager->connectToBundle(bundle, self->onDemandRules(),
                                                        self->parts_.threatBlockConfigProvider->threatBlockConfig(),
                                                        isReconnect);
    };
    proceedWithConnect(isReconnect, request);
}

void ConnectionHelper::connectToBundles(const std::vector<clientapi::ServerBundle>& bundles, bool isReconnect) {
    std::weak_ptr<ConnectionHelper> weak = weak_from_this();
    Request request = [weak, bundles, isReconnect] {
        auto self = weak.lock();
        if (!self) return;
        self->parts_.connectionManager->connectToBundles(bundles, self->onDemandRules(),
                                                         self->parts_.threatBlockConfigProvider->threatBlockConfig(),
                                                         isReconnect);
    };
    proceedWithConnect(isReconnect, request);
}

void ConnectionHelper::proceedWithConnect(bool isReconnect, const Request& request) {
    if (parts_.workspaceStatusProvider->status() != WorkspaceStatus::awake) {
        log().info("[ConnectionHelper] Let's attempt to connect while the workspace is asleep");
    }
    bool reachable = parts_.reachabilityProvider && parts_.reachabilityProvider->currentStatus().isReachable();
    if (!reachable) {
        waitForNetwork(request);
        return;
    }
    // Without the notice's window (a program that shows none) the connection goes on.
    if (parts_.appSettings->shouldInformAboutKeychain() && parts_.keychainAccessIntroduction) {
        showKeychainNotice(request, isReconnect);
        return;
    }
    isConnectionActive_ = true;
    request();
}

void ConnectionHelper::waitForNetwork(const Request& request) {
    log().info("[ConnectionHelper] Network is not reachable, wait for being online before connecting");
    std::weak_ptr<ConnectionHelper> weak = weak_from_this();
    // Replaces an earlier waiting request: only the latest one runs.
    parts_.reachabilityObserver->setCompletion([weak, request] {
        auto self = weak.lock();
        if (!self) return;
        auto status = self->parts_.connectionManager->status();
        if (status.isConnected() || status.isConnecting()) {
            self->log().info("[ConnectionHelper] Skipping because the user is connected to the Gateway at the moment");
            return;
        }
        self->isConnectionActive_ = true;
        request();
    });
    if (!parts_.reachabilityObserver->isObserving()) parts_.reachabilityObserver->startObserving();
}

void ConnectionHelper::showKeychainNotice(const Request& request, bool isReconnect) {
    if (auto popover = delegate_.lock()) popover->closePopover();
    std::weak_ptr<ConnectionHelper> weak = weak_from_this();
    parts_.keychainAccessIntroduction->start([weak, request, isReconnect] {
        auto self = weak.lock();
        if (!self) return;
        self->parts_.appSettings->setShouldInformAboutKeychain(false);
        self->proceedWithConnect(isReconnect, request);
        if (auto popover = self->delegate_.lock()) popover->showPopover();
    });
}

void ConnectionHelper::disconnect() {
    log().info("[ConnectionHelper] Is going to disconnect");
    isConnectionActive_ = false;
    // A request still waiting for the network must not connect once it comes back.
    parts_.reachabilityObserver->setCompletion(nullptr);
    if (parts_.reachabilityObserver->isObserving()) parts_.reachabilityObserver->stopObserving();
    const auto& manager = parts_.connectionManager;
    if (manager->connector()->inProgress()) manager->connector()->stop();
    manager->vpn()->currentDriver()->disconnect(true);
    if (parts_.authenticator->requiresAuthentication(manager->status().bundleId())) deleteVPNProfilePassword(false);
}

void ConnectionHelper::deleteVPNProfilePassword(bool onlyWhenIdle) {
    auto status = parts_.connectionManager->status();
    if (onlyWhenIdle && (status.isConnected() || status.isConnecting())) return;
    log().info("[ConnectionHelper] Is going to delete VPN profile password");
    const auto& vpn = parts_.connectionManager->vpn();
    vpn->ikeDriver()->deletePassword();
    vpn->ferrowaveDriver()->deletePassword();
    vpn->openVPNDriver()->deletePassword();
}

void ConnectionHelper::createVPNProfile(std::function<void()> onSuccess, VPNDriverProtocol::FailureCompletion onFailure) {
    log().info("[ConnectionHelper] Is going to create VPN profile");
    auto logger = logger_;
    auto failure = [logger, onFailure](std::exception_ptr error) {
        logger->info("[ConnectionHelper] Did fail to create VPN profile: " + failureDescription(error));
        if (onFailure) onFailure(error);
    };
    auto credentials = parts_.connectionManager->profileManager()->credentialsStorage->credentials();
    if (!credentials) {
        failure(std::make_exception_ptr(VPNErrorException(VPNError::credentialsDoesNotExist)));
        return;
    }
    parts_.connectionManager->vpn()->createProfile(*credentials, std::move(onSuccess), failure);
}

void ConnectionHelper::reconnectAfterUnexpectedDisconnection(const std::optional<clientapi::ServerBundle>& bundle) {
    if (!bundle || !isConnectionActive_ || parts_.connectionManager->connectorIsActive()) return;
    log().info("[ConnectionHelper] Unexpected disconnection occured, going to reconnect to: " +
               bundle->identifier.value_or(""));
    connectToBundle(*bundle, true);
}

VPNStatus ConnectionHelper::status(const std::optional<clientapi::ServerBundle>& bundle) const {
    auto current = parts_.connectionManager->status();
    const auto currentId = current.bundleId();
    const bool same = bundle ? currentId == bundle->id : !currentId.has_value();
    if (same) return current;
    return VPNStatus::disconnected();
}

} // namespace velmora
