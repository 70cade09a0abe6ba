#include "Auth/LocalVPNAuthenticator.h"

#include "LocalDatabase/Stores/ServerBundleLists.h"
#include "Models/OrganizationSettingLookups.h"

#include <algorithm>

namespace velmora {

LocalVPNAuthenticator::LocalVPNAuthenticator(std::shared_ptr<ServerBundlesStorage> serversStorage,
                                             std::shared_ptr<LocalAuthenticatorProtocol> localAuthenticator,
                                             SettingsSource organizationSettings, std::shared_ptr<Wizard> biometricsSetupWizard)
    : serversStorage_(std::move(serversStorage)), localAuthenticator_(std::move(localAuthenticator)),
      organizationSettings_(std::move(organizationSettings)), biometricsSetupWizard_(std::move(biometricsSetupWizard)) {}

std::optional<clientapi::ServerBundle> LocalVPNAuthenticator::organizationGateway(std::optional<std::int64_t> serverId) {
    if (!serverId) return std::nullopt;
    auto bundle = serversStorage_->serverBundle(*serverId);
    if (!bundle) return std::nullopt;
    namespace lists = serverbundlelists;
    std::vector<clientapi::ServerBundle> single{*bundle};
    lists::filterBundleTechnologies(single);
    auto nested = lists::flattenNestedServerBundles(serversStorage_->serverBundles("private", "filtration"));
    lists::filterBundleTechnologies(nested);
    auto organizationBundles = lists::bundlesOfferingVPNTechnologies(nested);
    bool found = std::find(organizationBundles.begin(), organizationBundles.end(), single.front()) != organizationBundles.end();
    if (!found) return std::nullopt;
    return bundle;
}

bool LocalVPNAuthenticator::biometricsForced() {
    auto settings = organizationSettings_ ? organizationSettings_() : std::nullopt;
    return settings && isBiometricsForcedByOrganization(*settings);
}

bool LocalVPNAuthenticator::requiresAuthentication(std::optional<std::int64_t> serverId) {
    if (!organizationGateway(serverId)) return false;
    if (localAuthenticator_->passcodeStorage().hasPasscode()) return true;
    return biometricsForced();
}

void LocalVPNAuthenticator::proceed(const std::weak_ptr<VPNConnectorGate>& connector) {
    auto strong = connector.lock();
    if (!strong) return;
    try {
        strong->startConnecting();
    } catch (...) {
        strong->connectorDidFail(std::current_exception());
    }
}

void LocalVPNAuthenticator::verify(std::optional<std::int64_t> serverId, std::weak_ptr<VPNConnectorGate> connector) {
    auto gateway = organizationGateway(serverId);
    if (!gateway) {
        proceed(connector);
        return;
    }
    if (localAuthenticator_->passcodeStorage().hasPasscode()) {
        localAuthenticator_->confirmConnection(gateway->name.value_or(""), [connector](bool failed) {
            if (!failed) {
                proceed(connector);
            } else if (auto strong = connector.lock()) {
                strong->connectorDidFail(std::make_exception_ptr(LocalVerificationRefused()));
            }
        });
        return;
    }
    if (biometricsForced()) {
        if (auto strong = connector.lock()) strong->connectorDidFail(std::make_exception_ptr(LocalVerificationRefused()));
        if (biometricsSetupWizard_) biometricsSetupWizard_->start(nullptr);
        return;
    }
    proceed(connector);
}

void LocalVPNAuthenticator::verifyBeforeConnectToBundles(std::optional<std::int64_t> serverId,
                                                         std::weak_ptr<VPNConnectorGate> connector) {
    verify(serverId, std::move(connector));
}

void LocalVPNAuthenticator::verifyBeforeConnectToBundle(std::optional<std::int64_t> serverId,
                                                        std::weak_ptr<VPNConnectorGate> connector) {
    verify(serverId, std::move(connector));
}

} // namespace velmora
