#include "VPN/OpenVPNDriver.h"

#include "OpenVPNHelperSDK/OpenVPNHelperSDK.h"

#include <stdexcept>

namespace velmora {

using clientapi::ServerProtocol;

class OpenVPNDriver::Listener final : public openvpnhelper::OpenVPNManagerStatusObserver,
                                      public openvpnhelper::OpenVPNManagerDelegate {
public:
    explicit Listener(std::weak_ptr<OpenVPNDriver> driver) : driver_(std::move(driver)) {}
    void openVPNManagerStatusDidChange(const openvpnhelper::OpenVPNManagerStatus& status) override {
        if (auto driver = driver_.lock()) driver->scheduleStatusUpdate(status);
    }
    void didFailToConnectToVPN() override {
        if (auto driver = driver_.lock()) driver->forwardFailure();
    }
    // No helper to hand the connect to: the sequence ends with the reason instead of
    // walking every gateway in vain.
    void didFailToReachHelper() override {
        if (auto driver = driver_.lock()) driver->forwardFailure(VPNError::helperIsNotAvailable);
    }

private:
    std::weak_ptr<OpenVPNDriver> driver_;
};

namespace {

std::optional<openvpnhelper::OpenVPNConnectionProtocol> transport(ServerProtocol protocol) {
    if (protocol == ServerProtocol::tcp) return openvpnhelper::OpenVPNConnectionProtocol::tcp;
    if (protocol == ServerProtocol::udp) return openvpnhelper::OpenVPNConnectionProtocol::udp;
    return std::nullopt;
}

} // namespace

OpenVPNDriver::OpenVPNDriver(std::shared_ptr<openvpnhelper::OpenVPNManager> openVPNManager,
                             std::shared_ptr<IPAddressProvider> ipProvider, std::optional<std::string> profileName)
    : DriverStatusPipeline(std::move(ipProvider), std::move(profileName), Values{std::string(" "), true}),
      openVPNManager_(std::move(openVPNManager)) {}

std::shared_ptr<OpenVPNDriver> OpenVPNDriver::make(std::shared_ptr<openvpnhelper::OpenVPNManager> openVPNManager,
                                                   std::shared_ptr<IPAddressProvider> ipProvider,
                                                   std::optional<std::string> profileName,
                                                   std::shared_ptr<openvpnhelper::OpenVPNHelperSDKLogger> logger) {
    std::shared_ptr<OpenVPNDriver> driver(
        new OpenVPNDriver(std::move(openVPNManager), std::move(ipProvider), std::move(profileName)));
    driver->observeServerBundles();
    driver->listener_ = std::make_shared<Listener>(driver);
    driver->openVPNManager_->registerStatusObserver(driver->listener_);
    driver->openVPNManager_->setDelegate(driver->listener_);
    openvpnhelper::OpenVPNHelperSDK::setLogger(std::move(logger));
    return driver;
}

OpenVPNDriver::~OpenVPNDriver() { openVPNManager_->unregisterStatusObserver(listener_.get()); }

ServerProtocol OpenVPNDriver::lookupProtocol() const {
    auto current = status();
    auto protocol = current.serverProtocol();
    if (current.kind() == VPNStatus::Case::invalid || !protocol) return ServerProtocol::udp;
    return *protocol;
}

std::optional<VPNError> OpenVPNDriver::configurationProblem(const VPNConfig& config) {
    if (!transport(config.serverProtocol)) return VPNError::invalidConfiguration;
    if (!config.credentials.password()) return VPNError::credentialsDoesNotExist;
    return std::nullopt;
}

std::optional<openvpnhelper::OpenVPNConnectionConfig> OpenVPNDriver::makeConnectionConfig(const VPNConfig& config) {
    auto connectionProtocol = transport(config.serverProtocol);
    if (!connectionProtocol) return std::nullopt;
    auto password = config.credentials.password();
    if (!password) return std::nullopt;
    return openvpnhelper::OpenVPNConnectionConfig(std::nullopt, config.serverIp, *connectionProtocol,
                                                  config.dnsServers(), config.tunnelCidrs, config.credentials.username,
                                                  *password, config.tag);
}

void OpenVPNDriver::createProfile(const VPNConfig& config, std::function<void()> onSuccess, FailureCompletion onFailure) {
    auto sdkConfig = makeConnectionConfig(config);
    if (!sdkConfig) {
        if (onFailure) onFailure(std::make_exception_ptr(VPNErrorException(VPNError::invalidConfiguration)));
        return;
    }
    openVPNManager_->createProfile(
        *sdkConfig, [onSuccess] { if (onSuccess) onSuccess(); },
        [onFailure](const openvpnhelper::HelperErrorInfo& error) {
            if (onFailure) onFailure(std::make_exception_ptr(std::runtime_error(error.description)));
        });
}

void OpenVPNDriver::connect(const VPNConfig& config) {
    auto sdkConfig = makeConnectionConfig(config);
    if (!sdkConfig) {
        // A request that cannot start must still end: the connector waits for a report.
        forwardFailure(configurationProblem(config).value_or(VPNError::invalidConfiguration));
        return;
    }
    storeAndReport(VPNStatus::connecting(parseConnectionTag(config.tag).bundleId, config.serverIp,
                                         config.serverHostname, config.serverProtocol));
    openVPNManager_->connect(*sdkConfig);
}

void OpenVPNDriver::disconnect(bool disableOnDemand) { openVPNManager_->disconnect(disableOnDemand); }

void OpenVPNDriver::isProfileSet(std::function<void(bool)> completion) {
    openVPNManager_->isVPNProfileSet(std::move(completion));
}

void OpenVPNDriver::deletePassword() { openVPNManager_->deletePassword(); }

void OpenVPNDriver::deleteProfile() { openVPNManager_->deleteProfile(); }

} // namespace velmora
