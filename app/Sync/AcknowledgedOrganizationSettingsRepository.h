#pragma once

#include "Sync/ForcedOrganizationSetting.h"
#include "LocalDatabase/Stores/OrganizationSettingsRepository.h"

#include <optional>

namespace velmora {

// The copy of the settings the member last acknowledged, and what changed since.
class AcknowledgedOrganizationSettingsRepository : public OrganizationSettingsRepository {
public:
    AcknowledgedOrganizationSettingsRepository(std::shared_ptr<OrganizationSettingsStorage> storage,
                                               std::shared_ptr<Database> database)
        : OrganizationSettingsRepository(std::move(storage)), database(std::move(database)) {}

    // The acknowledged settings (empty when none were ever acknowledged).
    std::vector<OrganizationSetting> organizationSettings() const override {
        return storage->acknowledgedOrganizationSettings();
    }

    // The forced settings switched on and off between the acknowledged copy and `current`;
    // two empty lists without `current`. An empty acknowledged copy reads false everywhere,
    // so every forced setting that is on counts as newly enabled until acknowledged.
    OrganizationSettingsChange pendingChange(const std::optional<std::vector<OrganizationSetting>>& current) const;

    // The acknowledged copy becomes the current settings, in one write; posts nothing.
    void acknowledgeCurrentSettings();

    const std::shared_ptr<Database> database;
};

} // namespace velmora
