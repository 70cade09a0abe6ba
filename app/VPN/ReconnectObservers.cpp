#include "VPN/ReconnectObservers.h"

#include "Core/Logger/AppLoggerVPNWrapperLogger.h"
#include "Models/ServerBundleQueries.h"

#include "Core/NotificationNames.h"

#include "platform/concurrency/DispatchQueue.h"

#include <algorithm>

namespace velmora {

namespace {
bool isConnectedOrConnecting(const VPNStatus& status) {
    return status.kind() == VPNStatus::Case::connected || status.kind() == VPNStatus::Case::connecting;
}
} // namespace

std::optional<clientapi::ServerBundle> currentGateway(const VPNStatus& status, BundlesStorageProtocol& storage) {
    if (!status.bundleId()) return std::nullopt;
    return storage.serverBundle(*status.bundleId());
}

// ---- ServerBundlesObserver

std::shared_ptr<ServerBundlesObserver> ServerBundlesObserver::make(std::shared_ptr<ServersRepository> serversRepository,
                                                                   std::shared_ptr<ConnectionHelperControlling> connectionHelper,
                                                                   std::shared_ptr<UntrustedWiFiProvider> autoConnectManager,
                                                                   std::shared_ptr<UserSettingsRepository> userSettingsRepository,
                                                                   std::shared_ptr<VPNWrapperLogger> logger) {
    std::shared_ptr<ServerBundlesObserver> observer(new ServerBundlesObserver());
    observer->serversRepository_ = std::move(serversRepository);
    observer->connectionHelper_ = std::move(connectionHelper);
    observer->autoConnectManager_ = std::move(autoConnectManager);
    observer->userSettingsRepository_ = std::move(userSettingsRepository);
    observer->logger_ = logger ? std::move(logger) : AppLoggerVPNWrapperLogger::shared();
    std::weak_ptr<ServerBundlesObserver> weak = observer;
    observer->token_ = platform::NotificationCenter::defaultCenter().addObserver(
        NotificationName::serverBundlesDidChangeNotificationKey, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->onServerBundlesDidChange();
        });
    return observer;
}

void ServerBundlesObserver::reconnect(const clientapi::ServerBundle& bundle) { connectionHelper_->connect(bundle, true); }

void ServerBundlesObserver::onServerBundlesDidChange() {
    const auto status = connectionHelper_->connectionStatus();
    if (!isConnectedOrConnecting(status)) return;
    auto gateway = currentGateway(status, *serversRepository_);
    if (!gateway) {
        connectedGatewayGone();
        return;
    }
    if (!status.serverProtocol() || !status.serverIp()) return;
    const auto& serverIp = *status.serverIp();

    std::vector<std::string> addresses;
    if (gateway->technologies) {
        for (const auto& technology : *gateway->technologies)
            if (technology.ips)
                for (const auto& ip : *technology.ips)
                    if (ip.address) addresses.push_back(*ip.address);
    }
    if (addresses.empty()) {
        connectedGatewayGone();
        return;
    }
    auto serverGone = [&] {
        logger_->info("[ServerBundlesObserver] Currently connected server was deleted. Will reconnect.");
        reconnect(*gateway);
    };
    if (std::find(addresses.begin(), addresses.end(), serverIp) == addresses.end()) {
        serverGone();
        return;
    }
    const clientapi::Technology* current = nullptr;
    for (const auto& technology : *gateway->technologies) {
        if (!technology.identifier) continue;
        auto protocol = clientapi::serverProtocolFromRawValue(*technology.identifier);
        if (protocol && *protocol == *status.serverProtocol()) {
            current = &technology;
            break;
        }
    }
    bool listed = false;
    if (current && current->ips)
        listed = std::any_of(current->ips->begin(), current->ips->end(), [&](const auto& ip) { return ip.address == serverIp; });
    if (!listed) {
        serverGone();
        return;
    }
    auto preferred = userSettingsRepository_->preferredProtocol();
    if (!preferred || !hasServers(*gateway, preferred)) return;
    if (*preferred == *status.serverProtocol()) return;
    logger_->info("[ServerBundlesObserver] Preferred protocol became available. Will reconnect.");
    reconnect(*gateway);
}

void ServerBundlesObserver::connectedGatewayGone() {
    logger_->info("[ServerBundlesObserver] Currently connected gateway was deleted.");
    if (!autoConnectManager_->isOnUntrustedWiFi()) {
        logger_->info("[ServerBundlesObserver] Disconnecting.");
        connectionHelper_->disconnect();
        return;
    }
    logger_->info("[ServerBundlesObserver] Will reconnect to the best gateway because auto-connect on untrusted Wi-Fi is ON.");
    auto organization = serversRepository_->organizationBundles();
    if (!organization.empty()) {
        logger_->info("[ServerBundlesObserver] Will reconnect to the best organization gateway.");
        connectionHelper_->connectToBundles(organization, false);
        return;
    }
    auto shared = serversRepository_->serverBundles();
    if (!shared.empty()) {
        logger_->info("[ServerBundlesObserver] Will reconnect to the best shared gateway.");
        connectionHelper_->connectToBundles(shared, false);
        return;
    }
    logger_->info("[ServerBundlesObserver] There is no gateways to reconnect to. Disconnecting.");
    connectionHelper_->disconnect();
}

// ---- PreferredVPNProtocolObserver

std::shared_ptr<PreferredVPNProtocolObserver> PreferredVPNProtocolObserver::make(
    std::shared_ptr<BundlesStorageProtocol> serversRepository, std::shared_ptr<ConnectionHelperControlling> connectionHelper,
    std::shared_ptr<UserSettingsRepository> userSettingsRepository) {
    std::shared_ptr<PreferredVPNProtocolObserver> observer(new PreferredVPNProtocolObserver());
    observer->serversRepository_ = std::move(serversRepository);
    observer->connectionHelper_ = std::move(connectionHelper);
    observer->userSettingsRepository_ = std::move(userSettingsRepository);
    std::weak_ptr<PreferredVPNProtocolObserver> weak = observer;
    observer->token_ = platform::NotificationCenter::defaultCenter().addObserver(
        NotificationName::vpnProtocolDidChangeKey, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->onPreferredProtocolChange();
        });
    return observer;
}

void PreferredVPNProtocolObserver::onPreferredProtocolChange() {
    const auto status = connectionHelper_->connectionStatus();
    if (!isConnectedOrConnecting(status)) return;
    if (!userSettingsRepository_->preferredProtocol()) return;
    if (auto gateway = currentGateway(status, *serversRepository_)) connectionHelper_->connect(*gateway, true);
}

// ---- VPNSettingsChangeObserver

std::shared_ptr<VPNSettingsChangeObserver> VPNSettingsChangeObserver::make(
    std::shared_ptr<BundlesStorageProtocol> serversRepository, std::shared_ptr<ConnectionHelperControlling> connectionHelper,
    std::shared_ptr<VPNWrapperLogger> logger) {
    std::shared_ptr<VPNSettingsChangeObserver> observer(new VPNSettingsChangeObserver());
    observer->serversRepository_ = std::move(serversRepository);
    observer->connectionHelper_ = std::move(connectionHelper);
    observer->logger_ = logger ? std::move(logger) : AppLoggerVPNWrapperLogger::shared();
    return observer;
}

void VPNSettingsChangeObserver::startObserving() {
    std::weak_ptr<VPNSettingsChangeObserver> weak = weak_from_this();
    auto& center = platform::NotificationCenter::defaultCenter();
    // Tunnel-traffic options matter only to a Ferrowave tunnel; the filter looks at the
    // status when the option changes, the reconnect decision once on the main queue.
    auto tunnelOption = [weak](const platform::Notification&) {
        auto self = weak.lock();
        if (!self) return;
        auto status = self->connectionHelper_->connectionStatus();
        if (status.kind() == VPNStatus::Case::invalid || status.serverProtocol() != clientapi::ServerProtocol::ferrowave) return;
        platform::DispatchQueue::main()->async([weak] {
            if (auto strong = weak.lock()) strong->settingDidChange();
        });
    };
    tokens_.push_back(center.addObserver(NotificationName::tunnelMostNetworkTrafficDidChangeKey, tunnelOption));
    tokens_.push_back(center.addObserver(NotificationName::tunnelLocalNetworkTrafficDidChangeKey, tunnelOption));
    tokens_.push_back(center.addObserver(NotificationName::threatBlockDidChangeKey, [weak](const platform::Notification&) {
        platform::DispatchQueue::main()->async([weak] {
            if (auto strong = weak.lock()) strong->settingDidChange();
        });
    }));
}

void VPNSettingsChangeObserver::settingDidChange() {
    const auto status = connectionHelper_->connectionStatus();
    if (!isConnectedOrConnecting(status)) return;
    auto gateway = currentGateway(status, *serversRepository_);
    if (!gateway) {
        logger_->info("[ThreatBlockObserver] Couldn't determine current bundle");
        return;
    }
    connectionHelper_->connect(*gateway, true);
}

} // namespace velmora
