#pragma once

#include "Auth/SessionNeighbours.h"
#include "LocalDatabase/Stores/ServerBundlesStorage.h"
#include "Sync/OrganizationSetting.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// Local verification refused the connection (the connection control's "unauthorized").
class LocalVerificationRefused : public std::exception {
public:
    const char* what() const noexcept override { return "unauthorized"; }
};

// The connection attempt a verification gates: go on with the prepared arguments, or end
// with an error. startConnecting throws its refusal (no network, no service ...).
class VPNConnectorGate {
public:
    virtual ~VPNConnectorGate() = default;
    virtual void startConnecting() = 0;
    virtual void connectorDidFail(std::exception_ptr error) = 0;
};

// Confirms a connection on this machine (biometrics, the local passcode as fallback);
// LocalAuthenticator is the application's one.
class LocalAuthenticatorProtocol {
public:
    virtual ~LocalAuthenticatorProtocol() = default;
    virtual PasscodeStorage& passcodeStorage() = 0;
    // Calls the completion once, on the main queue, with whether the confirmation failed.
    virtual void confirmConnection(const std::string& gatewayName, std::function<void(bool failed)> completion) = 0;
};

// A one-shot guided dialogue; the completion, when given, runs once the user has finished it.
class Wizard {
public:
    virtual ~Wizard() = default;
    virtual void start(std::function<void()> completion) = 0;
};

// What the connector and the connection helper ask of the local verification.
class VPNAuthenticator {
public:
    virtual ~VPNAuthenticator() = default;
    virtual bool requiresAuthentication(std::optional<std::int64_t> serverId) = 0;
    virtual void verifyBeforeConnectToBundles(std::optional<std::int64_t> serverId,
                                              std::weak_ptr<VPNConnectorGate> connector) = 0;
    virtual void verifyBeforeConnectToBundle(std::optional<std::int64_t> serverId,
                                             std::weak_ptr<VPNConnectorGate> connector) = 0;
};

// Decides whether a connection to a gateway must be confirmed on this machine first, and
// asks for the confirmation. Only the organization's own gateways ever need it.
class LocalVPNAuthenticator final : public VPNAuthenticator {
public:
    using SettingsSource = std::function<std::optional<std::vector<OrganizationSetting>>()>;

    LocalVPNAuthenticator(std::shared_ptr<ServerBundlesStorage> serversStorage,
                          std::shared_ptr<LocalAuthenticatorProtocol> localAuthenticator, SettingsSource organizationSettings,
                          std::shared_ptr<Wizard> biometricsSetupWizard);

    bool requiresAuthentication(std::optional<std::int64_t> serverId) override;
    // Connect to the best gateway of a list / to one chosen gateway; both end in exactly
    // one of the connector's startConnecting or connectorDidFail.
    void verifyBeforeConnectToBundles(std::optional<std::int64_t> serverId,
                                      std::weak_ptr<VPNConnectorGate> connector) override;
    void verifyBeforeConnectToBundle(std::optional<std::int64_t> serverId,
                                     std::weak_ptr<VPNConnectorGate> connector) override;

private:
    std::optional<clientapi::ServerBundle> organizationGateway(std::optional<std::int64_t> serverId);
    bool biometricsForced();
    void verify(std::optional<std::int64_t> serverId, std::weak_ptr<VPNConnectorGate> connector);
    static void proceed(const std::weak_ptr<VPNConnectorGate>& connector);

    std::shared_ptr<ServerBundlesStorage> serversStorage_;
    std::shared_ptr<LocalAuthenticatorProtocol> localAuthenticator_;
    SettingsSource organizationSettings_;
    std::shared_ptr<Wizard> biometricsSetupWizard_;
};

} // namespace velmora
