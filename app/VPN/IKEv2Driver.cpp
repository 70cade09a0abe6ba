#include "VPN/IKEv2Driver.h"

#include "IKEv2NetworkSDK/IKEv2NetworkSDKConfiguration.h"

namespace velmora {

// The SDK holds its observer and delegate weakly; this small object is both, owned by
// the driver, so the driver can take it off the SDK when it goes.
class IKEv2Driver::Listener final : public ikev2::IKEv2VPNManagerStatusObserver, public ikev2::IKEv2VPNManagerDelegate {
public:
    explicit Listener(std::weak_ptr<IKEv2Driver> driver) : driver_(std::move(driver)) {}
    void ikev2VPNManagerStatusDidChange(const ikev2::IKEv2VPNManagerStatus& status) override {
        if (auto driver = driver_.lock()) driver->scheduleStatusUpdate(status);
    }
    void didFailToConnectToVPN() override {
        if (auto driver = driver_.lock()) driver->forwardFailure();
    }
    // No tunnel service to save the profile or start the tunnel: the sequence ends with the
    // reason instead of walking every gateway in vain.
    void didFailToReachTunnelService() override {
        if (auto driver = driver_.lock()) driver->forwardFailure(VPNError::tunnelServiceIsNotAvailable);
    }

private:
    std::weak_ptr<IKEv2Driver> driver_;
};

IKEv2Driver::IKEv2Driver(std::shared_ptr<ikev2::IKEv2VPNManager> ikeManager,
                         std::shared_ptr<IPAddressProvider> ipProvider, std::optional<std::string> profileName)
    : DriverStatusPipeline(std::move(ipProvider), std::move(profileName), Values{std::nullopt, false}),
      ikeManager_(std::move(ikeManager)) {}

std::shared_ptr<IKEv2Driver> IKEv2Driver::make(std::shared_ptr<ikev2::IKEv2VPNManager> ikeManager,
                                               std::shared_ptr<IPAddressProvider> ipProvider,
                                               std::optional<std::string> profileName, platform::QueuePtr serialQueue,
                                               std::optional<platform::DispatchGroup> dispatchGroup,
                                               std::shared_ptr<ikev2::IKEv2NetworkSDKLogger> logger) {
    std::shared_ptr<IKEv2Driver> driver(
        new IKEv2Driver(std::move(ikeManager), std::move(ipProvider), std::move(profileName)));
    driver->observeServerBundles();
    driver->listener_ = std::make_shared<Listener>(driver);
    driver->ikeManager_->registerStatusObserver(
        std::static_pointer_cast<ikev2::IKEv2VPNManagerStatusObserver>(driver->listener_));
    driver->ikeManager_->setDelegate(std::static_pointer_cast<ikev2::IKEv2VPNManagerDelegate>(driver->listener_));
    if (serialQueue && dispatchGroup && logger) {
        ikev2::IKEv2NetworkSDKConfiguration::setWithSerialQueue(std::move(serialQueue), *dispatchGroup, std::move(logger));
    }
    return driver;
}

IKEv2Driver::~IKEv2Driver() {
    ikeManager_->unregisterStatusObserver(std::static_pointer_cast<ikev2::IKEv2VPNManagerStatusObserver>(listener_));
}

std::optional<ikev2::IKEv2VPNConnectionConfig> IKEv2Driver::makeConnectionConfig(
    const std::optional<std::string>& profileName, const VPNConfig& config) {
    auto reference = config.credentials.passwordReference();
    if (!reference) return std::nullopt;
    std::optional<std::string> remoteIdentifier;
    if (config.threatBlockConfig && config.threatBlockConfig->enabled) remoteIdentifier = threatBlockRemoteIdentifier;
    return ikev2::IKEv2VPNConnectionConfig(profileName, remoteIdentifier, config.serverIp, config.credentials.username,
                                           *reference, config.tag);
}

void IKEv2Driver::createProfile(const VPNConfig& config, std::function<void()> onSuccess, FailureCompletion onFailure) {
    auto sdkConfig = makeConnectionConfig(profileName(), config);
    if (!sdkConfig) {
        // Without the password's keychain item no profile can sign in: say so rather
        // than leave the caller waiting.
        if (onFailure) onFailure(std::make_exception_ptr(VPNErrorException(VPNError::credentialsDoesNotExist)));
        return;
    }
    ikeManager_->createProfile(
        *sdkConfig, [onSuccess] { if (onSuccess) onSuccess(); },
        [onFailure](std::exception_ptr error) { if (onFailure) onFailure(error); });
}

void IKEv2Driver::connect(const VPNConfig& config) {
    auto sdkConfig = makeConnectionConfig(profileName(), config);
    if (!sdkConfig) {
        forwardFailure(VPNError::credentialsDoesNotExist);
        return;
    }
    ikeManager_->connect(*sdkConfig, config.onDemandConfig.rules);
}

void IKEv2Driver::disconnect(bool disableOnDemand) { ikeManager_->disconnect(disableOnDemand); }

void IKEv2Driver::isProfileSet(std::function<void(bool)> completion) { ikeManager_->isVPNProfileSet(std::move(completion)); }

void IKEv2Driver::deletePassword() { ikeManager_->deletePassword(nullptr, nullptr); }

void IKEv2Driver::deleteProfile() { ikeManager_->deleteProfile(); }

} // namespace velmora
