#pragma once

#include "LocalDatabase/Stores/UserSettingsRepository.h"
#include "LocalDatabase/Stores/OrganizationSettingsRepository.h"
#include "VPN/ThreatBlockConfigProvider.h"
#include "Sync/ThreatBlockDNSServersRepository.h"

#include <memory>

namespace velmora {

// Decides whether threat block is on: the organization's force wins over the member's own
// switch. Holds no state; every read goes to the stored settings and servers.
class ThreatBlockManager : public ThreatBlockConfigProvider {
public:
    ThreatBlockManager(std::shared_ptr<UserSettingsRepository> userSettingsRepository,
                       std::shared_ptr<OrganizationSettingsRepository> organizationSettingsRepository,
                       std::shared_ptr<ThreatBlockDNSServersRepository> threatBlockDNSServersRepository)
        : userSettingsRepository(std::move(userSettingsRepository)),
          organizationSettingsRepository(std::move(organizationSettingsRepository)),
          threatBlockDNSServersRepository(std::move(threatBlockDNSServersRepository)) {}

    const std::shared_ptr<UserSettingsRepository> userSettingsRepository;
    const std::shared_ptr<OrganizationSettingsRepository> organizationSettingsRepository;
    const std::shared_ptr<ThreatBlockDNSServersRepository> threatBlockDNSServersRepository;

    bool isThreatBlockEnabled() const;
    // Stores the member's own choice; does nothing while the organization forces threat block.
    void setThreatBlockEnabled(bool enabled);

    // Enabled with the stored servers' addresses in stored order (read anew on every call),
    // or disabled without a list.
    ThreatBlockConfig threatBlockConfig() const override;

private:
    bool isForced() const;
};

} // namespace velmora
