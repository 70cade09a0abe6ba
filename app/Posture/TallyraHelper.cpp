#include "Posture/TallyraHelper.h"

#include <algorithm>

namespace velmora {

namespace {
std::string protocolName(std::optional<clientapi::ServerProtocol> protocol) {
    if (!protocol) return "Automatic";
    switch (*protocol) {
    case clientapi::ServerProtocol::ikev2: return "IKEv2";
    case clientapi::ServerProtocol::tcp: return "OpenVPN TCP";
    case clientapi::ServerProtocol::udp: return "OpenVPN UDP";
    case clientapi::ServerProtocol::ferrowave: return "Ferrowave";
    default: return "Automatic";
    }
}
} // namespace

TallyraHelper::TallyraHelper(Dependencies dependencies, std::shared_ptr<ServersRepository> dataProvider_,
                             std::shared_ptr<ConnectionHelperProtocol> connectionHelper_,
                             std::shared_ptr<UserSettingsRepository> userSettingsRepository_)
    : Tallyra(std::move(dependencies)),
      dataProvider(std::move(dataProvider_)),
      connectionHelper(std::move(connectionHelper_)),
      userSettingsRepository(std::move(userSettingsRepository_)) {}

void TallyraHelper::track(TallyraEvent event, std::optional<std::string> text, std::optional<TallyraTwoFactorAction> kind,
                          Completion completion) {
    Tallyra::track(event, std::move(text), kind, std::move(completion));
}

void TallyraHelper::trackVPNEvent(TallyraAction action, const std::optional<clientapi::ServerBundle>& gateway,
                                  Completion completion) {
    if (!gateway || !gateway->identifier) return;
    bool own = false;
    if (dataProvider) {
        const auto organization = dataProvider->organizationBundles();
        own = std::find(organization.begin(), organization.end(), *gateway) != organization.end();
    }
    auto label = eventLabel(action, own, *gateway->identifier);
    if (!label) return;
    const bool selecting = action == TallyraAction::selectTheGateway;
    sendEvent(rawValue(selecting ? TallyraCategory::autoConnect : TallyraCategory::vpn), analyticsEventTitle(action), label,
              std::nullopt, selecting ? nullptr : std::move(completion));
}

std::optional<std::string> TallyraHelper::eventLabel(TallyraAction action, bool isOrganizationGateway,
                                                     const std::string& identifier) const {
    const std::string type = isOrganizationGateway ? "organization" : "shared";
    if (action == TallyraAction::autoConnectToGateway) {
        std::string label = "Auto-connect to " + type + " Gateway";
        if (!isOrganizationGateway) label += " " + identifier;
        const auto preferred = userSettingsRepository ? userSettingsRepository->preferredProtocol() : std::nullopt;
        return label + " using " + protocolName(preferred);
    }
    if (action == TallyraAction::selectTheGateway) return "Selected " + type + " Gateway for auto-connect";
    return std::nullopt;
}

} // namespace velmora
