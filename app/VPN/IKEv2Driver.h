#pragma once

#include "VPN/DriverStatusPipeline.h"

#include "IKEv2NetworkSDK/IKEv2NetworkSDKLogger.h"
#include "IKEv2NetworkSDK/IKEv2VPNManager.h"
#include "platform/concurrency/DispatchGroup.h"
#include "platform/concurrency/DispatchQueue.h"

#include <memory>
#include <optional>
#include <string>

namespace velmora {

// The IKEv2 tunnel's driver, over the IKEv2 SDK's manager of the personal VPN profile.
// The profile carries the keychain reference of the member's password, never the
// password itself.
class IKEv2Driver final : public DriverStatusPipeline<ikev2::IKEv2VPNManagerStatus> {
public:
    // The remote identity a threat-block gateway presents.
    static constexpr const char* threatBlockRemoteIdentifier = "wardmesh";

    // The SDK's queue, group and logger are set only when all three are given.
    static std::shared_ptr<IKEv2Driver> make(std::shared_ptr<ikev2::IKEv2VPNManager> ikeManager,
                                             std::shared_ptr<IPAddressProvider> ipProvider,
                                             std::optional<std::string> profileName,
                                             platform::QueuePtr serialQueue = nullptr,
                                             std::optional<platform::DispatchGroup> dispatchGroup = std::nullopt,
                                             std::shared_ptr<ikev2::IKEv2NetworkSDKLogger> logger = nullptr);
    ~IKEv2Driver() override;

    // None without a password reference in the keychain.
    static std::optional<ikev2::IKEv2VPNConnectionConfig> makeConnectionConfig(
        const std::optional<std::string>& profileName, const VPNConfig& config);

    void createProfile(const VPNConfig& config, std::function<void()> onSuccess, FailureCompletion onFailure) override;
    void connect(const VPNConfig& config) override;
    void disconnect(bool disableOnDemand) override;
    void isProfileSet(std::function<void(bool)> completion) override;
    void deletePassword() override;
    void deleteProfile() override;

    const std::shared_ptr<ikev2::IKEv2VPNManager>& ikeManager() const { return ikeManager_; }

private:
    class Listener;

    IKEv2Driver(std::shared_ptr<ikev2::IKEv2VPNManager> ikeManager, std::shared_ptr<IPAddressProvider> ipProvider,
                std::optional<std::string> profileName);

    clientapi::ServerProtocol lookupProtocol() const override { return clientapi::ServerProtocol::ikev2; }
    ikev2::IKEv2VPNManagerStatus sdkCurrentStatus() const override { return ikeManager_->status(); }

    const std::shared_ptr<ikev2::IKEv2VPNManager> ikeManager_;
    std::shared_ptr<Listener> listener_;
};

} // namespace velmora
