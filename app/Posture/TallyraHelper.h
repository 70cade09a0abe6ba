#pragma once

#include "LocalDatabase/Stores/UserSettingsRepository.h"
#include "Posture/Tallyra.h"
#include "VPN/ConnectionHelperProtocol.h"
#include "VPN/ServersRepository.h"

#include "ClientAPISDK/ServerBundle.h"

namespace velmora {

// Tallyra with the gateway events, labelled by whether the gateway is the organization's
// own or a shared one and by the preferred protocol.
class TallyraHelper : public Tallyra {
public:
    using Tallyra::track;
    TallyraHelper(Dependencies dependencies, std::shared_ptr<ServersRepository> dataProvider,
                  std::shared_ptr<ConnectionHelperProtocol> connectionHelper,
                  std::shared_ptr<UserSettingsRepository> userSettingsRepository);

    void track(TallyraEvent event, std::optional<std::string> text = std::nullopt,
               std::optional<TallyraTwoFactorAction> kind = std::nullopt, Completion completion = nullptr) override;
    // Reports nothing for a gateway without an identifier or an action without a label.
    void trackVPNEvent(TallyraAction action, const std::optional<clientapi::ServerBundle>& gateway,
                       Completion completion = nullptr);
    std::optional<std::string> eventLabel(TallyraAction action, bool isOrganizationGateway,
                                          const std::string& identifier) const;

    const std::shared_ptr<ServersRepository> dataProvider;
    const std::shared_ptr<ConnectionHelperProtocol> connectionHelper;
    const std::shared_ptr<UserSettingsRepository> userSettingsRepository;
};

} // namespace velmora
