#pragma once

#include "VPN/DriverStatusPipeline.h"
#include "VPN/FerrowaveKeysProvider.h"
#include "Models/TunnelSettingsProvider.h"
#include "Core/Logger/VPNWrapperLogger.h"

#include "FerrowaveNetworkSDK/FerrowaveManager.h"
#include "FerrowaveNetworkSDK/FerrowaveNetworkSDKLogger.h"
#include "platform/concurrency/DispatchGroup.h"
#include "platform/concurrency/DispatchQueue.h"

#include <memory>
#include <optional>
#include <string>

namespace velmora {

// The Ferrowave tunnel's driver, over the Ferrowave SDK's manager of the packet-tunnel
// provider profile. A connect first reports connecting, then waits for this machine's
// private key (made and uploaded when none is stored) before the SDK connects.
class FerrowaveDriver final : public DriverStatusPipeline<ferrowave::FerrowaveManagerStatus> {
public:
    static constexpr int64_t serverPort = 51820;

    struct Parts {
        std::shared_ptr<ferrowave::FerrowaveManager> ferrowaveManager;
        std::shared_ptr<FerrowaveKeysProvider> keysProvider;
        std::string providerBundleIdentifier;
        std::shared_ptr<IPAddressProvider> ipProvider;
        std::optional<std::string> profileName;
        std::shared_ptr<TunnelSettingsProvider> tunnelSettingsProvider;
        // The SDK's settings are touched only when all three are given.
        platform::QueuePtr serialQueue;
        std::optional<platform::DispatchGroup> dispatchGroup;
        std::shared_ptr<ferrowave::FerrowaveNetworkSDKLogger> sdkLogger;
        // The application's logger, for the driver's own two lines.
        std::shared_ptr<VPNWrapperLogger> logger;
    };

    static std::shared_ptr<FerrowaveDriver> make(Parts parts);
    ~FerrowaveDriver() override;

    // None when the server has no public key.
    static std::optional<ferrowave::FerrowaveConnectionConfig> makeFerrowaveVPNConfig(
        const std::optional<std::string>& profileName, const std::string& privateKey,
        const std::shared_ptr<TunnelSettingsProvider>& tunnelSettingsProvider, const VPNConfig& config);

    void createProfile(const VPNConfig& config, std::function<void()> onSuccess, FailureCompletion onFailure) override;
    void connect(const VPNConfig& config) override;
    void disconnect(bool disableOnDemand) override;
    void isProfileSet(std::function<void(bool)> completion) override;
    void deletePassword() override;
    void deleteProfile() override;

    const std::shared_ptr<ferrowave::FerrowaveManager>& ferrowaveManager() const { return parts_.ferrowaveManager; }

private:
    class Listener;

    explicit FerrowaveDriver(Parts parts);

    clientapi::ServerProtocol lookupProtocol() const override { return clientapi::ServerProtocol::ferrowave; }
    ferrowave::FerrowaveManagerStatus sdkCurrentStatus() const override { return parts_.ferrowaveManager->currentStatus(); }
    void logError(const std::string& message) const;

    Parts parts_;
    std::shared_ptr<Listener> listener_;
};

} // namespace velmora
