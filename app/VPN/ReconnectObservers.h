#pragma once

#include "LocalDatabase/Stores/UserSettingsRepository.h"
#include "VPN/BundlesStorageProtocol.h"
#include "VPN/ConnectionHelperControlling.h"
#include "VPN/ServersRepository.h"
#include "VPN/UntrustedWiFiProvider.h"
#include "Core/Logger/VPNWrapperLogger.h"

#include "platform/concurrency/CancellableSet.h"
#include "platform/concurrency/NotificationCenter.h"

#include <memory>
#include <optional>

namespace velmora {

// Keeps an existing connection in line with a new gateway list: reconnects when the
// connected server or gateway is gone, or when the preferred protocol became available on
// the connected gateway. Subscribes when made.
class ServerBundlesObserver final : public std::enable_shared_from_this<ServerBundlesObserver> {
public:
    static std::shared_ptr<ServerBundlesObserver> make(std::shared_ptr<ServersRepository> serversRepository,
                                                       std::shared_ptr<ConnectionHelperControlling> connectionHelper,
                                                       std::shared_ptr<UntrustedWiFiProvider> autoConnectManager,
                                                       std::shared_ptr<UserSettingsRepository> userSettingsRepository,
                                                       std::shared_ptr<VPNWrapperLogger> logger = nullptr);
    void onServerBundlesDidChange();

private:
    ServerBundlesObserver() = default;
    void connectedGatewayGone();
    void reconnect(const clientapi::ServerBundle& bundle);

    std::shared_ptr<ServersRepository> serversRepository_;
    std::shared_ptr<ConnectionHelperControlling> connectionHelper_;
    std::shared_ptr<UntrustedWiFiProvider> autoConnectManager_;
    std::shared_ptr<UserSettingsRepository> userSettingsRepository_;
    std::shared_ptr<VPNWrapperLogger> logger_;
    platform::ObserverToken token_;
};

// Reconnects to the current gateway whenever the member picks a fixed preferred protocol
// while connected or connecting; going back to automatic never reconnects.
class PreferredVPNProtocolObserver final : public std::enable_shared_from_this<PreferredVPNProtocolObserver> {
public:
    static std::shared_ptr<PreferredVPNProtocolObserver> make(std::shared_ptr<BundlesStorageProtocol> serversRepository,
                                                              std::shared_ptr<ConnectionHelperControlling> connectionHelper,
                                                              std::shared_ptr<UserSettingsRepository> userSettingsRepository);
    void onPreferredProtocolChange();

private:
    PreferredVPNProtocolObserver() = default;
    std::shared_ptr<BundlesStorageProtocol> serversRepository_;
    std::shared_ptr<ConnectionHelperControlling> connectionHelper_;
    std::shared_ptr<UserSettingsRepository> userSettingsRepository_;
    platform::ObserverToken token_;
};

// Reconnects when threat block changes, or a tunnel-traffic option changes on a Ferrowave
// connection, while connected or connecting. Events are handled on the main queue.
class VPNSettingsChangeObserver final : public std::enable_shared_from_this<VPNSettingsChangeObserver> {
public:
    static std::shared_ptr<VPNSettingsChangeObserver> make(std::shared_ptr<BundlesStorageProtocol> serversRepository,
                                                           std::shared_ptr<ConnectionHelperControlling> connectionHelper,
                                                           std::shared_ptr<VPNWrapperLogger> logger = nullptr);
    void startObserving();

private:
    VPNSettingsChangeObserver() = default;
    void settingDidChange();

    std::shared_ptr<BundlesStorageProtocol> serversRepository_;
    std::shared_ptr<ConnectionHelperControlling> connectionHelper_;
    std::shared_ptr<VPNWrapperLogger> logger_;
    std::vector<platform::ObserverToken> tokens_;
};

// The current gateway of a status, technology-filtered; none without an identifier or a stored gateway.
std::optional<clientapi::ServerBundle> currentGateway(const VPNStatus& status, BundlesStorageProtocol& storage);

} // namespace velmora
