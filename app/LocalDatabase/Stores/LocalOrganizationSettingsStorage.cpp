#include "LocalDatabase/Stores/LocalOrganizationSettingsStorage.h"

#include "LocalDatabase/Models/RLMOrganizationSetting.h"

namespace velmora {

namespace {

template <typename Stored>
std::vector<OrganizationSetting> read(Database& database) {
    auto connection = database.connection();
    std::vector<OrganizationSetting> settings;
    for (const auto& stored : Stored::all(*connection)) settings.push_back(stored.toModel());
    return settings;
}

template <typename Stored>
void replace(DatabaseConnection* connection, const std::optional<std::vector<OrganizationSetting>>& settings) {
    if (!connection) return;
    Stored::deleteAll(*connection);
    if (!settings) return;
    std::vector<RLMOrganizationSetting> rows;
    for (const auto& setting : *settings) rows.emplace_back(setting);
    Stored::add(*connection, rows);
}

} // namespace

std::vector<OrganizationSetting> LocalOrganizationSettingsStorage::organizationSettings() {
    return read<RLMOrganizationSetting>(*database);
}

void LocalOrganizationSettingsStorage::replaceOrganizationSettings(
    DatabaseConnection* connection, const std::optional<std::vector<OrganizationSetting>>& settings) {
    replace<RLMOrganizationSetting>(connection, settings);
}

std::vector<OrganizationSetting> LocalOrganizationSettingsStorage::acknowledgedOrganizationSettings() {
    return read<RLMAcknowledgedOrganizationSetting>(*database);
}

void LocalOrganizationSettingsStorage::replaceAcknowledgedOrganizationSettings(
    DatabaseConnection* connection, const std::optional<std::vector<OrganizationSetting>>& settings) {
    replace<RLMAcknowledgedOrganizationSetting>(connection, settings);
}

void LocalOrganizationSettingsStorage::deleteOrganizationSettings(DatabaseConnection* connection) {
    if (!connection) return;
    RLMOrganizationSetting::deleteAll(*connection);
    RLMAcknowledgedOrganizationSetting::deleteAll(*connection);
}

} // namespace velmora
