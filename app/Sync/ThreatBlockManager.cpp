#include "Sync/ThreatBlockManager.h"

#include "Models/OrganizationSettingLookups.h"

namespace velmora {

bool ThreatBlockManager::isForced() const {
    return isThreatBlockForcedByOrganization(organizationSettingsRepository->organizationSettings());
}

bool ThreatBlockManager::isThreatBlockEnabled() const {
    return isForced() || userSettingsRepository->enableThreatBlock();
}

void ThreatBlockManager::setThreatBlockEnabled(bool enabled) {
    if (isForced()) return;
    userSettingsRepository->setEnableThreatBlock(enabled);
}

ThreatBlockConfig ThreatBlockManager::threatBlockConfig() const {
    if (!isThreatBlockEnabled()) return ThreatBlockConfig(false, std::nullopt);
    std::vector<std::string> addresses;
    for (const auto& server : threatBlockDNSServersRepository->threatBlockDNSServers()) addresses.push_back(server.ipAddress);
    return ThreatBlockConfig(true, std::move(addresses));
}

} // namespace velmora
