#include "LocalDatabase/DatabaseMigration.h"

#include "platform/storage/UserDefaults.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora {

namespace {

// The stored protocol text for the protocol choice very old versions kept in the defaults.
std::optional<std::string> preferredProtocolFor(const std::optional<std::string>& vpnProtocol) {
    if (!vpnProtocol) return std::nullopt;
    if (*vpnProtocol == "ikev2") return "ikev2_ipsec";
    if (*vpnProtocol == "ovpnUdp") return "openvpn_udp";
    if (*vpnProtocol == "ovpnTcp") return "openvpn_tcp";
    if (*vpnProtocol == "ferrowave") return "ferrowave";
    return std::nullopt;
}

std::set<std::string> columnsOf(DatabaseConnection& connection, const std::string& table) {
    std::set<std::string> columns;
    auto& info = connection.prepare("SELECT name FROM pragma_table_info(?)");
    info.bind(1, table);
    while (info.step()) columns.insert(info.text(0));
    info.reset();
    return columns;
}

// Files up to version 11 kept the threat-block and protocol choices in the user defaults
// and the auto-connect choices in a class of their own; all of it becomes the stored
// user's settings record.
void migrateSettingsIntoUserSettings(DatabaseConnection& connection, platform::UserDefaults* defaults) {
    std::optional<std::string> identifier;
    if (connection.tableExists("RLMInternalUser")) {
        auto& users = connection.prepare("SELECT \"identifier\" FROM \"RLMInternalUser\" ORDER BY rowid");
        while (users.step()) {
            identifier = users.typeName(0) == "text" ? std::optional<std::string>(users.text(0)) : std::nullopt;
        }
        users.reset();
    }
    if (!identifier) return;

    bool threatBlock = defaults ? defaults->boolValue("enable-threat-block").value_or(false) : false;
    auto protocol = preferredProtocolFor(defaults ? defaults->string("vpnProtocol") : std::nullopt);
    auto& insert = connection.prepare(
        "INSERT INTO \"RLMUserSettings\" (\"id\", \"enableThreatBlock\", \"preferredProtocol\") VALUES (?, ?, ?)");
    insert.bind(1, *identifier).bind(2, threatBlock).bind(3, protocol.value_or(""));
    insert.run();
    int64_t settingsRow = connection.lastInsertRowId();

    if (!connection.tableExists("RLMAutoConnectConfigItem")) return;
    struct Rename {
        const char* from;
        const char* to;
    };
    const std::vector<Rename> renames = {
        {"connectOnUntrustedWiFi", "autoConnectOnUntrustedWifiEnabled"},
        {"connectWhenAppLaunches", "autoConnectOnAppLaunchEnabled"},
        {"trustedWiFiNetworks", "autoConnectTrustedSSIDs"},
        {"connectToGatewayId", "autoConnectOnAppLaunchBundleId"},
    };
    auto oldColumns = columnsOf(connection, "RLMAutoConnectConfigItem");
    for (const auto& rename : renames) {
        if (!oldColumns.count(rename.from)) continue;
        // Later records overwrite earlier ones; an absent value leaves the setting alone.
        std::string sql = std::string("UPDATE \"RLMUserSettings\" SET \"") + rename.to +
                          "\" = (SELECT \"" + rename.from + "\" FROM \"RLMAutoConnectConfigItem\" WHERE \"" +
                          rename.from + "\" IS NOT NULL ORDER BY rowid DESC LIMIT 1) WHERE rowid = ? AND EXISTS "
                          "(SELECT 1 FROM \"RLMAutoConnectConfigItem\" WHERE \"" + rename.from + "\" IS NOT NULL)";
        auto& update = connection.prepare(sql);
        update.bind(1, settingsRow);
        update.run();
    }
    connection.exec("DROP TABLE \"RLMAutoConnectConfigItem\"");
}

// Versions 12 to 27 linked the stored user to a plain location; the user now has a
// location of its own class, which also knows the country.
void migrateUserLocation(DatabaseConnection& connection) {
    if (!connection.tableExists("RLMInternalUser")) return;
    struct Link {
        int64_t user;
        int64_t location;
    };
    std::vector<Link> links;
    auto& users = connection.prepare(
        "SELECT rowid, \"location\" FROM \"RLMInternalUser\" WHERE \"location\" IS NOT NULL ORDER BY rowid");
    while (users.step()) links.push_back({users.int64(0), users.int64(1)});
    users.reset();

    bool hasLocations = connection.tableExists("RLMLocation");
    for (const auto& link : links) {
        std::optional<std::pair<double, double>> coordinates;
        if (hasLocations) {
            auto& old = connection.prepare("SELECT \"latitude\", \"longitude\" FROM \"RLMLocation\" WHERE rowid = ?");
            old.bind(1, link.location);
            if (old.step()) coordinates = std::make_pair(old.real(0), old.real(1));
            old.reset();
        }
        if (!coordinates) {
            // A link that leads nowhere must not point into the new class's rows.
            auto& clear = connection.prepare("UPDATE \"RLMInternalUser\" SET \"location\" = NULL WHERE rowid = ?");
            clear.bind(1, link.user);
            clear.run();
            continue;
        }
        auto& insert = connection.prepare(
            "INSERT INTO \"RLMUserLocation\" (\"country\", \"countryCode\", \"latitude\", \"longitude\") "
            "VALUES (NULL, NULL, ?, ?)");
        insert.bind(1, coordinates->first).bind(2, coordinates->second);
        insert.run();
        int64_t location = connection.lastInsertRowId();
        auto& relink = connection.prepare("UPDATE \"RLMInternalUser\" SET \"location\" = ? WHERE rowid = ?");
        relink.bind(1, location).bind(2, link.user);
        relink.run();
        auto& remove = connection.prepare("DELETE FROM \"RLMLocation\" WHERE rowid = ?");
        remove.bind(1, link.location);
        remove.run();
    }
}

} // namespace

void migrateDatabase(DatabaseConnection& connection, uint64_t oldSchemaVersion, platform::UserDefaults* userDefaults) {
    if (oldSchemaVersion <= 11) {
        migrateSettingsIntoUserSettings(connection, userDefaults);
    } else if (oldSchemaVersion <= 27) {
        migrateUserLocation(connection);
    }
    // Older versions kept the VPN password in the credentials row; only the keychain keeps it now.
    if (connection.tableExists("RLMUserServicesCredentials")) {
        connection.exec("UPDATE \"RLMUserServicesCredentials\" SET \"password\" = NULL WHERE \"password\" IS NOT NULL");
    }
}

} // namespace velmora
