#include "VPN/FerrowaveDriver.h"

#include "FerrowaveNetworkSDK/FerrowaveNetworkSDKConfiguration.h"

namespace velmora {

class FerrowaveDriver::Listener final : public ferrowave::FerrowaveManagerStatusObserver,
                                        public ferrowave::FerrowaveManagerDelegate {
public:
    explicit Listener(std::weak_ptr<FerrowaveDriver> driver) : driver_(std::move(driver)) {}
    void ferrowaveManagerStatusDidChange(const ferrowave::FerrowaveManagerStatus& status) override {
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
    std::weak_ptr<FerrowaveDriver> driver_;
};

FerrowaveDriver::FerrowaveDriver(Parts parts)
    : DriverStatusPipeline(parts.ipProvider, parts.profileName, Values{std::string(" "), false}),
      parts_(std::move(parts)) {}

std::shared_ptr<FerrowaveDriver> FerrowaveDriver::make(Parts parts) {
    std::shared_ptr<FerrowaveDriver> driver(new FerrowaveDriver(std::move(parts)));
    driver->observeServerBundles();
    driver->listener_ = std::make_shared<Listener>(driver);
    auto& manager = driver->parts_.ferrowaveManager;
    manager->registerStatusObserver(driver->listener_);
    manager->setDelegate(driver->listener_);
    auto& p = driver->parts_;
    if (p.serialQueue && p.dispatchGroup && p.sdkLogger) {
        ferrowave::FerrowaveNetworkSDKConfiguration::set(std::optional<std::string>(p.providerBundleIdentifier));
        ferrowave::FerrowaveNetworkSDKConfiguration::set(p.serialQueue, *p.dispatchGroup, p.sdkLogger);
    }
    return driver;
}

FerrowaveDriver::~FerrowaveDriver() {
    parts_.ferrowaveManager->unregisterStatusObserver(listener_);
}

void FerrowaveDriver::logError(const std::string& message) const {
    if (parts_.logger) parts_.logger->error(message);
}

std::optional<ferrowave::FerrowaveConnectionConfig> FerrowaveDriver::makeFerrowaveVPNConfig(
    const std::optional<std::string>& profileName, const std::string& privateKey,
    const std::shared_ptr<TunnelSettingsProvider>& tunnelSettingsProvider, const VPNConfig& config) {
    if (!config.serverPublicKey) return std::nullopt;
    std::optional<bool> includeAllNetworks;
    std::optional<bool> excludeLocalNetworks;
    if (tunnelSettingsProvider) {
        includeAllNetworks = tunnelSettingsProvider->tunnelMostNetworkTraffic();
        excludeLocalNetworks = !tunnelSettingsProvider->tunnelLocalNetworkTraffic();
    }
    return ferrowave::FerrowaveConnectionConfig(profileName, config.serverIp, serverPort, config.serverLocalIp,
                                                std::nullopt, config.dnsServers(), config.tunnelCidrs,
                                                config.credentials.username, *config.serverPublicKey, privateKey,
                                                config.tag, includeAllNetworks, excludeLocalNetworks);
}

void FerrowaveDriver::createProfile(const VPNConfig& config, std::function<void()> onSuccess,
                                    FailureCompletion onFailure) {
    auto sdkConfig = makeFerrowaveVPNConfig(profileName(), "", parts_.tunnelSettingsProvider, config);
    if (!sdkConfig) {
        if (onFailure) onFailure(std::make_exception_ptr(VPNErrorException(VPNError::invalidConfiguration)));
        return;
    }
    parts_.ferrowaveManager->createProfile(
        *sdkConfig, [onSuccess] { if (onSuccess) onSuccess(); },
        [onFailure](std::exception_ptr error) { if (onFailure) onFailure(error); });
}

void FerrowaveDriver::connect(const VPNConfig& config) {
    auto previous = parts_.ferrowaveManager->currentStatus();
    scheduleStatusUpdate(
        ferrowave::FerrowaveManagerStatus::make(ferrowave::FerrowaveManagerStatus::Case::connecting, config.serverIp, config.tag));

    std::weak_ptr<FerrowaveKeysProvider> weakProvider = parts_.keysProvider;
    auto provider = weakProvider.lock();
    if (!provider) return;
    std::weak_ptr<FerrowaveDriver> weak =
        std::static_pointer_cast<FerrowaveDriver>(shared_from_this());
    auto withKey = [weak, config](const std::string& privateKey) {
        auto self = weak.lock();
        if (!self) return;
        auto sdkConfig =
            makeFerrowaveVPNConfig(self->profileName(), privateKey, self->parts_.tunnelSettingsProvider, config);
        if (!sdkConfig) {
            // The connecting status stays; the connector moves on to its next server.
            self->logError("[FerrowaveDriver] Failed to create connection config.");
            self->forwardFailure();
            return;
        }
        self->parts_.ferrowaveManager->connect(*sdkConfig, config.onDemandConfig.rules);
    };
    auto key = provider->privateKey();
    // A stored key is there at once: the connect goes on now, as the IKEv2 driver's does, and
    // not after a turn of the main queue, for which a busy machine makes a connect wait.
    if (auto stored = key.value()) {
        withKey(*stored);
        return;
    }
    key.done(withKey)
        .catchError(platform::DispatchQueue::main(), platform::CatchPolicy::allErrors,
                    [weak, previous](std::exception_ptr error) {
                        auto self = weak.lock();
                        if (!self) return;
                        self->logError("[FerrowaveDriver] Encoutered error while retrieving private key. " +
                                       failureDescription(error));
                        self->scheduleStatusUpdate(previous);
                        self->forwardFailure();
                    });
}

void FerrowaveDriver::disconnect(bool disableOnDemand) { parts_.ferrowaveManager->disconnect(disableOnDemand); }

void FerrowaveDriver::isProfileSet(std::function<void(bool)> completion) {
    parts_.ferrowaveManager->isVPNProfileSet(std::move(completion));
}

void FerrowaveDriver::deletePassword() { parts_.ferrowaveManager->deletePassword(nullptr, nullptr); }

void FerrowaveDriver::deleteProfile() { parts_.ferrowaveManager->deleteProfile(); }

} // namespace velmora
