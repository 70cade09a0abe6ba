#pragma once

#include "Auth/LocalAuthenticatorProtocol.h"
#include "Auth/SessionNeighbours.h"
#include "LocalDatabase/Stores/ServerBundlesStorage.h"
#include "Models/OrganizationSetting.h"
#include "VPN/LocalVerificationRefused.h"
#include "VPN/VPNAuthenticator.h"
#include "VPN/VPNConnectorGate.h"
#include "VPN/Wizard.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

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
