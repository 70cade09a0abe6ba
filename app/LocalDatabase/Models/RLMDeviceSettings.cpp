#include "LocalDatabase/Models/RLMDeviceSettings.h"

namespace velmora {

RLMDeviceSettings::RLMDeviceSettings(const DeviceSettings& settings)
    : enableAlwaysOnVPN(settings.enableAlwaysOnVPN),
      isAlwaysOnVPNEnabled(settings.isAlwaysOnVPNMandatory),
      appVersion(settings.appVersion) {
    if (settings.killSwitchCoolDownPeriod) killSwitchCoolDownPeriod.emplace(*settings.killSwitchCoolDownPeriod);
    if (settings.appVersionCheck) appVersionCheck.emplace(*settings.appVersionCheck);
}

DeviceSettings RLMDeviceSettings::toModel() const {
    DeviceSettings settings;
    settings.enableAlwaysOnVPN = enableAlwaysOnVPN;
    settings.isAlwaysOnVPNMandatory = isAlwaysOnVPNEnabled;
    if (killSwitchCoolDownPeriod) settings.killSwitchCoolDownPeriod = killSwitchCoolDownPeriod->toModel();
    settings.appVersion = appVersion;
    if (appVersionCheck) settings.appVersionCheck = appVersionCheck->toModel();
    return settings;
}

std::vector<RLMDeviceSettings> RLMDeviceSettings::all(DatabaseConnection& connection) {
    struct Row {
        RLMDeviceSettings settings;
        std::optional<int64_t> coolDown;
        std::optional<int64_t> versionCheck;
    };
    std::vector<Row> rows;
    auto& select = connection.prepare(
        "SELECT \"enableAlwaysOnVPN\", \"isAlwaysOnVPNEnabled\", \"killSwitchCoolDownPeriod\", \"appVersion\", "
        "\"appVersionCheck\" FROM \"RLMDeviceSettings\" ORDER BY rowid");
    while (select.step()) {
        Row row;
        row.settings.enableAlwaysOnVPN = select.boolean(0);
        row.settings.isAlwaysOnVPNEnabled = select.boolean(1);
        row.coolDown = select.optionalInt64(2);
        row.settings.appVersion = select.optionalText(3);
        row.versionCheck = select.optionalInt64(4);
        rows.push_back(std::move(row));
    }
    select.reset();
    std::vector<RLMDeviceSettings> all;
    for (auto& row : rows) {
        if (row.coolDown) row.settings.killSwitchCoolDownPeriod = RLMKillSwitchCoolDownPeriod::find(connection, *row.coolDown);
        if (row.versionCheck) row.settings.appVersionCheck = RLMAppVersionCheck::find(connection, *row.versionCheck);
        all.push_back(std::move(row.settings));
    }
    return all;
}

void RLMDeviceSettings::add(DatabaseConnection& connection) const {
    std::optional<int64_t> coolDown;
    if (killSwitchCoolDownPeriod) coolDown = killSwitchCoolDownPeriod->add(connection);
    std::optional<int64_t> versionCheck;
    if (appVersionCheck) versionCheck = appVersionCheck->add(connection);
    auto& insert = connection.prepare(
        "INSERT INTO \"RLMDeviceSettings\" (\"enableAlwaysOnVPN\", \"isAlwaysOnVPNEnabled\", "
        "\"killSwitchCoolDownPeriod\", \"appVersion\", \"appVersionCheck\") VALUES (?, ?, ?, ?, ?)");
    insert.bind(1, enableAlwaysOnVPN).bind(2, isAlwaysOnVPNEnabled).bind(3, coolDown).bind(4, appVersion);
    insert.bind(5, versionCheck);
    insert.run();
}

void RLMDeviceSettings::deleteAll(DatabaseConnection& connection) {
    connection.exec(
        "DELETE FROM \"RLMKillSwitchCoolDownPeriod\" WHERE rowid IN (SELECT \"killSwitchCoolDownPeriod\" FROM "
        "\"RLMDeviceSettings\" WHERE \"killSwitchCoolDownPeriod\" IS NOT NULL)");
    connection.exec(
        "DELETE FROM \"RLMAppVersionCheck\" WHERE rowid IN (SELECT \"appVersionCheck\" FROM \"RLMDeviceSettings\" "
        "WHERE \"appVersionCheck\" IS NOT NULL)");
    connection.exec("DELETE FROM \"RLMDeviceSettings\"");
}

} // namespace velmora
