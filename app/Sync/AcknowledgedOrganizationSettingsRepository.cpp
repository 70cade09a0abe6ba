#include "Sync/AcknowledgedOrganizationSettingsRepository.h"

#include "Models/OrganizationSettingLookups.h"

#include <utility>

namespace velmora {

OrganizationSettingsChange AcknowledgedOrganizationSettingsRepository::pendingChange(
    const std::optional<std::vector<OrganizationSetting>>& current) const {
    OrganizationSettingsChange change;
    if (!current) return change;
    const auto acknowledged = organizationSettings();
    using Lookup = bool (*)(const std::vector<OrganizationSetting>&);
    const std::pair<ForcedOrganizationSetting, Lookup> order[] = {
        {ForcedOrganizationSetting::biometrics, isBiometricsForcedByOrganization},
        {ForcedOrganizationSetting::threatBlock, isThreatBlockForcedByOrganization},
        {ForcedOrganizationSetting::alwaysOnVPN, isAlwaysOnVPNForcedByOrganization},
    };
    for (const auto& [setting, lookup] : order) {
        const bool was = lookup(acknowledged);
        const bool is = lookup(*current);
        if (!was && is) change.enabledSettings.push_back(setting);
        if (was && !is) change.disabledSettings.push_back(setting);
    }
    return change;
}

void AcknowledgedOrganizationSettingsRepository::acknowledgeCurrentSettings() {
    auto current = storage->organizationSettings();
    database->write([this, &current](DatabaseConnection* connection) {
        storage->replaceAcknowledgedOrganizationSettings(connection, current);
    });
}

} // namespace velmora
