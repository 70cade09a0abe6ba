#include "LocalDatabase/DatabaseSchema.h"

#include <algorithm>
#include <set>

namespace velmora {

namespace {

std::string quoted(const std::string& name) { return '"' + name + '"'; }

std::string createTableSql(const DatabaseSchema::Table& table) {
    std::string sql = "CREATE TABLE " + quoted(table.name) + " (";
    for (size_t i = 0; i < table.columns.size(); ++i) {
        if (i) sql += ", ";
        sql += quoted(table.columns[i].name) + " " + table.columns[i].declaration;
    }
    return sql + ")";
}

} // namespace

const std::vector<DatabaseSchema::Table>& DatabaseSchema::tables() {
    static const std::vector<Table> tables = {
        {"RLMInternalUser",
         {{"identifier", "TEXT NOT NULL DEFAULT '' PRIMARY KEY"},
          {"name", "TEXT"},
          {"email", "TEXT"},
          {"location", "INTEGER"},
          {"countryCode", "TEXT"},
          {"showTermsOfService", "INTEGER NOT NULL DEFAULT 0"}},
         {}},
        {"RLMUserLocation",
         {{"country", "TEXT"}, {"countryCode", "TEXT"}, {"latitude", "REAL"}, {"longitude", "REAL"}},
         {}},
        {"RLMUserSettings",
         {{"id", "TEXT NOT NULL DEFAULT '' PRIMARY KEY"},
          {"enableThreatBlock", "INTEGER NOT NULL DEFAULT 0"},
          {"preferredProtocol", "TEXT NOT NULL DEFAULT ''"},
          {"autoConnectOnUntrustedWifiEnabled", "INTEGER NOT NULL DEFAULT 0"},
          {"autoConnectOnAppLaunchEnabled", "INTEGER NOT NULL DEFAULT 0"},
          {"termsOfServiceAccepted", "INTEGER NOT NULL DEFAULT 0"},
          {"smartAccessDeviceName", "INTEGER"},
          {"autoConnectTrustedSSIDs", "TEXT NOT NULL DEFAULT '[]'"},
          {"autoConnectOnAppLaunchBundleId", "INTEGER"},
          {"recentGatewayIdentifiers", "TEXT NOT NULL DEFAULT '[]'"},
          {"pinnedServerBundles", "TEXT NOT NULL DEFAULT '[]'"},
          {"tunnelMostNetworkTraffic", "INTEGER NOT NULL DEFAULT 0"},
          {"tunnelLocalNetworkTraffic", "INTEGER NOT NULL DEFAULT 0"}},
         {}},
        {"RLMPinnedServerBundle",
         {{"identifier", "TEXT NOT NULL DEFAULT '' PRIMARY KEY"}, {"order", "INTEGER NOT NULL DEFAULT 0"}},
         {}},
        {"RLMDeviceSettings",
         {{"enableAlwaysOnVPN", "INTEGER NOT NULL DEFAULT 0"},
          {"isAlwaysOnVPNEnabled", "INTEGER NOT NULL DEFAULT 0"},
          {"killSwitchCoolDownPeriod", "INTEGER"},
          {"appVersion", "TEXT"},
          {"appVersionCheck", "INTEGER"}},
         {}},
        {"RLMKillSwitchCoolDownPeriod", {{"pauseCount", "INTEGER NOT NULL DEFAULT 0"}, {"timestamp", "INTEGER"}}, {}},
        {"RLMAppVersionCheck", {{"status", "TEXT NOT NULL DEFAULT ''"}, {"supportedVersion", "TEXT"}}, {}},
        {"RLMCustomDNSServer", {{"hostname", "TEXT NOT NULL DEFAULT ''"}, {"dns", "TEXT NOT NULL DEFAULT ''"}}, {}},
        {"RLMServerBundle",
         {{"id", "INTEGER NOT NULL DEFAULT 0"},
          {"identifier", "TEXT"},
          {"name", "TEXT"},
          {"type", "TEXT"},
          {"smartAccessEnabled", "INTEGER"},
          {"owner", "INTEGER"},
          {"position", "INTEGER NOT NULL DEFAULT 0"}},
         {"CREATE INDEX \"RLMServerBundle_id\" ON \"RLMServerBundle\" (\"id\")",
          "CREATE INDEX \"RLMServerBundle_owner\" ON \"RLMServerBundle\" (\"owner\")"}},
        {"RLMTechnology",
         {{"owner", "INTEGER NOT NULL DEFAULT 0"},
          {"position", "INTEGER NOT NULL DEFAULT 0"},
          {"identifier", "TEXT"},
          {"hostname", "TEXT"}},
         {"CREATE INDEX \"RLMTechnology_owner\" ON \"RLMTechnology\" (\"owner\")"}},
        {"RLMTechnologyIp",
         {{"owner", "INTEGER NOT NULL DEFAULT 0"},
          {"position", "INTEGER NOT NULL DEFAULT 0"},
          {"id", "INTEGER NOT NULL DEFAULT 0"},
          {"address", "TEXT NOT NULL DEFAULT ''"},
          {"version", "INTEGER NOT NULL DEFAULT 0"},
          {"location", "INTEGER"},
          {"serverKey", "TEXT"},
          {"serverLocalIp", "TEXT"},
          {"hostname", "TEXT"}},
         {"CREATE INDEX \"RLMTechnologyIp_owner\" ON \"RLMTechnologyIp\" (\"owner\")"}},
        {"RLMTunnelCidr",
         {{"owner", "INTEGER NOT NULL DEFAULT 0"},
          {"position", "INTEGER NOT NULL DEFAULT 0"},
          {"address", "INTEGER"},
          {"maskLength", "INTEGER"}},
         {"CREATE INDEX \"RLMTunnelCidr_owner\" ON \"RLMTunnelCidr\" (\"owner\")"}},
        {"RLMTunnelCidrAddress",
         {{"byte1", "INTEGER"}, {"byte2", "INTEGER"}, {"byte3", "INTEGER"}, {"byte4", "INTEGER"}},
         {}},
        {"RLMLocation", {{"latitude", "REAL NOT NULL DEFAULT 0"}, {"longitude", "REAL NOT NULL DEFAULT 0"}}, {}},
        {"RLMUserService",
         {{"id", "INTEGER NOT NULL DEFAULT 0"},
          {"expiresAt", "INTEGER"},
          {"ignoreExpiresAt", "INTEGER NOT NULL DEFAULT 0"},
          {"service", "INTEGER"}},
         {}},
        {"RLMService", {{"id", "INTEGER NOT NULL DEFAULT 0"}, {"name", "TEXT"}, {"identifier", "TEXT"}}, {}},
        // The password column stays empty: the keychain holds the password.
        {"RLMUserServicesCredentials",
         {{"id", "INTEGER NOT NULL DEFAULT 0"}, {"username", "TEXT"}, {"password", "TEXT"}},
         {}},
        {"RLMOrganizationSetting",
         {{"identifier", "TEXT"}, {"type", "TEXT"}, {"group", "TEXT"}, {"descriptionString", "TEXT"}, {"value", "TEXT"}},
         {}},
        {"RLMAcknowledgedOrganizationSetting",
         {{"identifier", "TEXT"}, {"type", "TEXT"}, {"group", "TEXT"}, {"descriptionString", "TEXT"}, {"value", "TEXT"}},
         {}},
        {"RLMThreatBlockDNSServer", {{"ipAddress", "TEXT NOT NULL DEFAULT ''"}}, {}},
        {"RLMSmartAccessDeviceName", {{"name", "TEXT NOT NULL DEFAULT ''"}, {"fqdn", "TEXT NOT NULL DEFAULT ''"}}, {}},
        // A rules set has no properties of its own besides its four lists.
        {"RLMDSPRulesSet", {{"id", "INTEGER PRIMARY KEY"}}, {}},
        {"RLMDSPRule",
         {{"owner", "INTEGER NOT NULL DEFAULT 0"},
          {"list", "INTEGER NOT NULL DEFAULT 0"},
          {"position", "INTEGER NOT NULL DEFAULT 0"},
          {"identifier", "TEXT NOT NULL DEFAULT ''"},
          {"criteria", "TEXT"}},
         {}},
        {"RLMDSPComplianceStatus", {{"status", "TEXT"}}, {}},
        {"RLMTwoFactorAuthMethod",
         {{"method", "TEXT NOT NULL DEFAULT ''"}, {"enabled", "INTEGER NOT NULL DEFAULT 0"}, {"config", "INTEGER"}},
         {}},
        {"RLMTwoFactorAuthMethodConfig", {{"phoneNumber", "TEXT"}}, {}},
    };
    return tables;
}

void DatabaseSchema::create(DatabaseConnection& connection) {
    for (const auto& table : tables()) {
        connection.exec(createTableSql(table));
        for (const auto& index : table.indexes) connection.exec(index);
    }
}

void DatabaseSchema::update(DatabaseConnection& connection) {
    for (const auto& table : tables()) {
        if (!connection.tableExists(table.name)) {
            connection.exec(createTableSql(table));
        } else {
            std::set<std::string> existing;
            {
                auto& info = connection.prepare("SELECT name FROM pragma_table_info(?)");
                info.bind(1, table.name);
                while (info.step()) existing.insert(info.text(0));
                info.reset();
            }
            for (const auto& column : table.columns) {
                if (!existing.count(column.name)) {
                    connection.exec("ALTER TABLE " + quoted(table.name) + " ADD COLUMN " + quoted(column.name) + " " +
                                    column.declaration);
                }
            }
            for (const auto& name : existing) {
                bool kept = std::any_of(table.columns.begin(), table.columns.end(),
                                        [&](const Column& column) { return column.name == name; });
                if (!kept) connection.exec("ALTER TABLE " + quoted(table.name) + " DROP COLUMN " + quoted(name));
            }
        }
        for (const auto& index : table.indexes) {
            std::string sql = index;
            sql.insert(std::string("CREATE INDEX ").size(), "IF NOT EXISTS ");
            connection.exec(sql);
        }
    }
}

} // namespace velmora
