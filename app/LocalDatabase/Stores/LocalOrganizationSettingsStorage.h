#pragma once

#include "LocalDatabase/Database.h"
#include "LocalDatabase/Stores/OrganizationSettingsStorage.h"

#include <memory>

namespace velmora {

class LocalOrganizationSettingsStorage : public OrganizationSettingsStorage {
public:
    explicit LocalOrganizationSettingsStorage(std::shared_ptr<Database> database) : database(std::move(database)) {}

    std::vector<OrganizationSetting> organizationSettings() override;
    void replaceOrganizationSettings(DatabaseConnection* connection,
                                     const std::optional<std::vector<OrganizationSetting>>& settings) override;
    std::vector<OrganizationSetting> acknowledgedOrganizationSettings() override;
    void replaceAcknowledgedOrganizationSettings(DatabaseConnection* connection,
                                                 const std::optional<std::vector<OrganizationSetting>>& settings) override;
    void deleteOrganizationSettings(DatabaseConnection* connection) override;

    const std::shared_ptr<Database> database;
};

} // namespace velmora
