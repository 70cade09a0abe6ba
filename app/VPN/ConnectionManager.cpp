#include "VPN/ConnectionManager.h"

#include "Core/NotificationNames.h"
#include "Core/Logger/VPNWrapper.h"

#include "platform/concurrency/NotificationCenter.h"

namespace velmora {

ConnectionManager::ConnectionManager(std::shared_ptr<VPN> vpn, std::shared_ptr<VPNConnector> connector,
                                     std::shared_ptr<VPNProfileManager> profileManager)
    : vpn_(std::move(vpn)), connector_(std::move(connector)), profileManager_(std::move(profileManager)) {}

std::shared_ptr<ConnectionManager> ConnectionManager::make(std::shared_ptr<VPN> vpn,
                                                           std::shared_ptr<VPNConnector> connector,
                                                           std::shared_ptr<VPNProfileManager> profileManager) {
    std::shared_ptr<ConnectionManager> manager(
        new ConnectionManager(std::move(vpn), std::move(connector), std::move(profileManager)));
    manager->vpn_->setStatusObserver(manager);
    manager->connector_->setDelegate(manager);
    return manager;
}

template <typename Start>
void ConnectionManager::run(Start&& start) {
    VPNWrapper::info("[VPN] Will start [VPNConnector]");
    connectorIsActive_ = true;
    runFailed_ = false;
    try {
        start();
    } catch (const VPNErrorException& e) {
        VPNWrapper::error(std::string("[VPN][VPNConnector] did fail to connect with error: ") + caseName(e.error()));
        connectorIsActive_ = false;
    } catch (const std::exception& e) {
        VPNWrapper::error(std::string("[VPN][VPNConnector] did fail to connect with error: ") + e.what());
        connectorIsActive_ = false;
    }
}

void ConnectionManager::connectToBundle(const clientapi::ServerBundle& bundle,
                                        std::optional<platform::NEOnDemandRules> rules,
                                        std::optional<ThreatBlockConfig> threatBlockConfig, bool isReconnect) {
    run([&] { connector_->connectToBundle(bundle, std::move(rules), std::move(threatBlockConfig), isReconnect); });
}

void ConnectionManager::connectToBundles(const std::vector<clientapi::ServerBundle>& bundles,
                                         std::optional<platform::NEOnDemandRules> rules,
                                         std::optional<ThreatBlockConfig> threatBlockConfig, bool isReconnect) {
    run([&] { connector_->connectToBundles(bundles, std::move(rules), std::move(threatBlockConfig), isReconnect); });
}

void ConnectionManager::stop() {
    connector_->stop();
    vpn_->ikeDriver()->deleteProfile();
    vpn_->ferrowaveDriver()->deleteProfile();
    vpn_->openVPNDriver()->deleteProfile();
}

VPNStatus ConnectionManager::status() const {
    std::lock_guard lock(statusMutex_);
    return status_;
}

void ConnectionManager::setStatus(const VPNStatus& status) {
    if (status.kind() == VPNStatus::Case::connected && helperUnavailable.value()) helperUnavailable.send(false);
    {
        std::lock_guard lock(statusMutex_);
        status_ = status;
    }
    platform::UserInfo info;
    info.set(NotificationUserInfoKey::vpnStatus, status);
    platform::NotificationCenter::defaultCenter().post(NotificationName::vpnStatusDidChangeNotification, {}, info);
}

void ConnectionManager::vpnStatusDidChange(const VPNStatus& status) {
    VPNWrapper::info("[VPN] Status did change to: " + status.description());
    reported_ = status;
    if (!connector_->inProgress()) {
        // The drivers' late reports of a run the connector ended with a reason: that run's
        // tunnel going down is not the unexpected end of a working one, and its gateway in
        // the status would have the program start the run again and again.
        const bool goingUp = status.kind() == VPNStatus::Case::connecting || status.kind() == VPNStatus::Case::connected;
        if (runFailed_ && !goingUp) return;
        runFailed_ = false;
        setStatus(status);
        return;
    }
    switch (status.kind()) {
    case VPNStatus::Case::connecting: setStatus(status); break;
    case VPNStatus::Case::connected:
        connector_->didConnect();
        setStatus(status);
        break;
    default:
        // The end of one failed attempt; its failure report starts the next one.
        break;
    }
}

void ConnectionManager::vpnDidFailToConnect(std::optional<VPNError> error) {
    if (connector_->inProgress()) connector_->didFailToConnect(error);
}

void ConnectionManager::connectorDidFail(VPNError error) {
    connectorIsActive_ = false;
    if (error == VPNError::unauthorized) {
        VPNWrapper::error("[VPN][VPNConnector] Did fail biometric verification.");
        return;
    }
    runFailed_ = true;
    if (error == VPNError::helperIsNotAvailable) helperUnavailable.send(true);
    setStatus(VPNStatus::disconnected());
    VPNWrapper::error(std::string("[VPN][VPNConnector] did fail to connect with error: ") + caseName(error));
}

void ConnectionManager::connectorDidFinish() {
    VPNWrapper::info("[VPN] VPNConnector did finish");
    connectorIsActive_ = false;
    // Stopped between attempts: the report that ended the last failed attempt was held back,
    // and a driver that is down already reports nothing when asked to disconnect, so the
    // member would go on seeing "connecting" with no tunnel coming up.
    const bool nothingComingUp = reported_.kind() != VPNStatus::Case::connecting &&
                                 reported_.kind() != VPNStatus::Case::connected;
    if (!connector_->inProgress() && status().kind() == VPNStatus::Case::connecting && nothingComingUp) {
        setStatus(VPNStatus::disconnected());
    }
}

} // namespace velmora
