#include "LocalDatabase/Models/RLMOrganizationSetting.h"

namespace velmora {

std::vector<RLMOrganizationSetting> RLMOrganizationSetting::allIn(DatabaseConnection& connection,
                                                                  const std::string& table) {
    auto& select = connection.prepare("SELECT \"identifier\", \"type\", \"group\", \"descriptionString\", \"value\" "
                                      "FROM \"" + table + "\" ORDER BY rowid");
    std::vector<RLMOrganizationSetting> settings;
    while (select.step()) {
        RLMOrganizationSetting setting;
        setting.identifier = select.optionalText(0);
        setting.type = select.optionalText(1);
        setting.group = select.optionalText(2);
        setting.descriptionString = select.optionalText(3);
        setting.value = select.optionalText(4);
        settings.push_back(std::move(setting));
    }
    select.reset();
    return settings;
}

void RLMOrganizationSetting::addTo(DatabaseConnection& connection, const std::string& table,
                                   const std::vector<RLMOrganizationSetting>& settings) {
    auto& insert = connection.prepare("INSERT INTO \"" + table +
                                      "\" (\"identifier\", \"type\", \"group\", \"descriptionString\", \"value\") "
                                      "VALUES (?, ?, ?, ?, ?)");
    for (const auto& setting : settings) {
        insert.bind(1, setting.identifier).bind(2, setting.type).bind(3, setting.group);
        insert.bind(4, setting.descriptionString).bind(5, setting.value);
        insert.run();
    }
}

void RLMOrganizationSetting::deleteAllIn(DatabaseConnection& connection, const std::string& table) {
    connection.exec("DELETE FROM \"" + table + "\"");
}

} // namespace velmora
