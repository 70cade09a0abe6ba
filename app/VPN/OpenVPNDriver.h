#pragma once

#include "VPN/DriverStatusPipeline.h"

#include "OpenVPNHelperSDK/OpenVPNHelperSDKLogger.h"
#include "OpenVPNHelperSDK/OpenVPNManager.h"

#include <memory>
#include <optional>
#include <string>

namespace velmora {

// The driver of both OpenVPN transports, over the OpenVPN SDK's manager, which reaches
// the root helper that runs openvpn. The SDK has no connecting status, so the driver
// reports its own when it connects; every report goes through the main queue.
class OpenVPNDriver final : public DriverStatusPipeline<openvpnhelper::OpenVPNManagerStatus> {
public:
    // Installs the logger as the SDK's logger, also when it is null.
    static std::shared_ptr<OpenVPNDriver> make(std::shared_ptr<openvpnhelper::OpenVPNManager> openVPNManager,
                                               std::shared_ptr<IPAddressProvider> ipProvider,
                                               std::optional<std::string> profileName,
                                               std::shared_ptr<openvpnhelper::OpenVPNHelperSDKLogger> logger = nullptr);
    ~OpenVPNDriver() override;

    // Why no SDK configuration can be built for a config, if one cannot.
    static std::optional<VPNError> configurationProblem(const VPNConfig& config);
    // None for a technology other than tcp or udp, or without a password in the keychain.
    static std::optional<openvpnhelper::OpenVPNConnectionConfig> makeConnectionConfig(const VPNConfig& config);

    void createProfile(const VPNConfig& config, std::function<void()> onSuccess, FailureCompletion onFailure) override;
    void connect(const VPNConfig& config) override;
    void disconnect(bool disableOnDemand) override;
    void isProfileSet(std::function<void(bool)> completion) override;
    void deletePassword() override;
    void deleteProfile() override;

    const std::shared_ptr<openvpnhelper::OpenVPNManager>& openVPNManager() const { return openVPNManager_; }

private:
    class Listener;

    OpenVPNDriver(std::shared_ptr<openvpnhelper::OpenVPNManager> openVPNManager,
                  std::shared_ptr<IPAddressProvider> ipProvider, std::optional<std::string> profileName);

    clientapi::ServerProtocol lookupProtocol() const override;
    openvpnhelper::OpenVPNManagerStatus sdkCurrentStatus() const override { return openVPNManager_->status(); }

    const std::shared_ptr<openvpnhelper::OpenVPNManager> openVPNManager_;
    std::shared_ptr<Listener> listener_;
};

} // namespace velmora
