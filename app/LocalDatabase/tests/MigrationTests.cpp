/*
 * Builds SQLite files with the tables and user_version of earlier schemas, lets LocalDatabase open
 * them, and checks the migrated result. Migration happens when the file is first opened, so
 * makeFile and any values in defaults_ must be in place before the first settings(), user(),
 * rowCount() or connection() call of a test. Results are read partly through the stores and partly
 * with plain SQL, where the stored form itself matters. The last test covers a migration that
 * fails, after which a fresh database takes the file's place.
 */
#include "DatabaseTestSupport.h"

#include "LocalDatabase/Stores/LocalUserServicesCredentialsStorage.h"
#include "LocalDatabase/Stores/LocalUserSettingsStorage.h"
#include "LocalDatabase/Stores/LocalUsersStorage.h"

#include <sqlite3.h>

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// Files as older versions of the application left them.
const char* kVersion11 = R"(
CREATE TABLE "RLMInternalUser" ("identifier" TEXT NOT NULL DEFAULT '' PRIMARY KEY, "name" TEXT, "email" TEXT,
  "countryCode" TEXT, "showTermsOfService" INTEGER NOT NULL DEFAULT 0, "phone" TEXT);
CREATE TABLE "RLMAutoConnectConfigItem" ("connectOnUntrustedWiFi" INTEGER, "connectWhenAppLaunches" INTEGER,
  "trustedWiFiNetworks" TEXT, "connectToGatewayId" INTEGER);
CREATE TABLE "RLMUserServicesCredentials" ("id" INTEGER NOT NULL DEFAULT 0, "username" TEXT, "password" TEXT);
PRAGMA user_version = 11;
)";

// The "location" column holds the row number of an entry in "RLMLocation". That table knows
// coordinates but no country, and the settings table lacks the auto-connect columns.
const char* kVersion20 = R"(
CREATE TABLE "RLMInternalUser" ("identifier" TEXT NOT NULL DEFAULT '' PRIMARY KEY, "name" TEXT, "email" TEXT,
  "location" INTEGER, "countryCode" TEXT, "showTermsOfService" INTEGER NOT NULL DEFAULT 0);
CREATE TABLE "RLMLocation" ("latitude" REAL NOT NULL DEFAULT 0, "longitude" REAL NOT NULL DEFAULT 0);
CREATE TABLE "RLMUserSettings" ("id" TEXT NOT NULL DEFAULT '' PRIMARY KEY, "enableThreatBlock" INTEGER NOT NULL DEFAULT 0,
  "preferredProtocol" TEXT NOT NULL DEFAULT '');
PRAGMA user_version = 20;
)";

// One version before the current one. It already has "RLMUserLocation", but no
// "tunnelLocalNetworkTraffic" column and no "RLMServerBundle" table, so opening has to add what is
// absent.
const char* kVersion29 = R"(
CREATE TABLE "RLMInternalUser" ("identifier" TEXT NOT NULL DEFAULT '' PRIMARY KEY, "name" TEXT, "email" TEXT,
  "location" INTEGER, "countryCode" TEXT, "showTermsOfService" INTEGER NOT NULL DEFAULT 0);
CREATE TABLE "RLMUserLocation" ("country" TEXT, "countryCode" TEXT, "latitude" REAL, "longitude" REAL);
CREATE TABLE "RLMUserSettings" ("id" TEXT NOT NULL DEFAULT '' PRIMARY KEY, "enableThreatBlock" INTEGER NOT NULL DEFAULT 0,
  "preferredProtocol" TEXT NOT NULL DEFAULT '', "autoConnectTrustedSSIDs" TEXT NOT NULL DEFAULT '[]');
PRAGMA user_version = 29;
)";

class MigrationTest : public DatabaseTest {
protected:
    // Uses the SQLite API directly so that LocalDatabase neither creates nor upgrades anything
    // here. The error text is copied before it is freed, and the handle is closed before the
    // result is asserted, so a bad script does not leave the file open.
    void makeFile(const std::string& schema, const std::string& rows) {
        fs::create_directories(folder());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        std::string sql = schema + rows;
        int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
        std::string message = error ? error : "";
        sqlite3_free(error);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << message;
    }
    // Both stores are built on the same database object, so the user and the settings come from
    // the one migrated file.
    UserSettings settings() {
        auto users = std::make_shared<LocalUsersStorage>(database());
        return LocalUserSettingsStorage(database(), users).currentSettings();
    }
    std::optional<B2BUser> user() { return LocalUsersStorage(database()).currentUser(); }
    bool hasTable(const std::string& table) { return database()->connection()->tableExists(table); }
    bool hasColumn(const std::string& table, const std::string& column) {
        auto connection = database()->connection();
        auto& info = connection->prepare("SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
        info.bind(1, table).bind(2, column);
        bool found = info.step();
        info.reset();
        return found;
    }
};

TEST_F(MigrationTest, Version11SettingsMoveIntoTheUsersSettingsRecord) {
    makeFile(kVersion11, R"(
      INSERT INTO "RLMInternalUser" ("identifier", "phone") VALUES ('u1', '+100');
      INSERT INTO "RLMAutoConnectConfigItem" VALUES (1, NULL, '["HomeNet"]', NULL);
      INSERT INTO "RLMUserServicesCredentials" VALUES (3, 'vpnuser', 'old-clear-text');)");
    // The version 11 file has no place for these two choices; migration takes them from the
    // defaults. They must be set before settings() opens the file, because the conversion runs
    // once.
    defaults_->set("enable-threat-block", true);
    defaults_->set("vpnProtocol", "ovpnTcp");

    LogCapture log;
    auto migrated = settings();
    EXPECT_TRUE(log.errors().empty());
    EXPECT_TRUE(migrated.enableThreatBlock);
    EXPECT_EQ(migrated.preferredProtocol, clientapi::ServerProtocol::tcp);
    EXPECT_TRUE(migrated.autoConnectOnUntrustedWifiEnabled);
    // The stored value is NULL, and an absent choice becomes false.
    EXPECT_FALSE(migrated.autoConnectOnAppLaunchEnabled);
    EXPECT_EQ(migrated.autoConnectTrustedSSIDs, std::vector<std::string>{"HomeNet"});
    EXPECT_FALSE(hasTable("RLMAutoConnectConfigItem"));
    EXPECT_FALSE(hasColumn("RLMInternalUser", "phone"));
    EXPECT_FALSE(user()->location);
    EXPECT_EQ(database()->connection()->userVersion(), 30);
    auto connection = database()->connection();
    // Read with plain SQL so that isNull can tell a cleared password from an empty one.
    auto& password = connection->prepare("SELECT \"password\" FROM \"RLMUserServicesCredentials\"");
    ASSERT_TRUE(password.step());
    EXPECT_TRUE(password.isNull(0)) << "old files lose the clear-text password";
    password.reset();
}

TEST_F(MigrationTest, Version11WithoutUserKeepsTheAutoConnectRecords) {
    // Without a user there is no id to file a settings record under. None is created, and the old
    // auto-connect row is kept instead of being dropped with its table as in the test before.
    makeFile(kVersion11, R"(INSERT INTO "RLMAutoConnectConfigItem" VALUES (1, 1, '[]', 5);)");
    defaults_->set("enable-threat-block", true);
    EXPECT_EQ(rowCount("RLMUserSettings"), 0);
    EXPECT_EQ(rowCount("RLMAutoConnectConfigItem"), 1);
}

TEST_F(MigrationTest, Version11LaterAutoConnectRecordsWinAndTheLastUserDecides) {
    // Fields merge one by one, and a NULL in a later record does not erase an earlier value. From
    // (1, 0, ["A"], 7) and then (NULL, 1, NULL, NULL) come 1, 1, ["A"] and 7. The record goes to
    // 'u2', the user inserted last.
    makeFile(kVersion11, R"(
      INSERT INTO "RLMInternalUser" ("identifier") VALUES ('u1'), ('u2');
      INSERT INTO "RLMAutoConnectConfigItem" VALUES (1, 0, '["A"]', 7), (NULL, 1, NULL, NULL);)");
    auto connection = database()->connection();
    auto& select = connection->prepare(
        "SELECT \"id\", \"autoConnectOnUntrustedWifiEnabled\", \"autoConnectOnAppLaunchEnabled\", "
        "\"autoConnectTrustedSSIDs\", \"autoConnectOnAppLaunchBundleId\" FROM \"RLMUserSettings\"");
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.text(0), "u2");
    EXPECT_EQ(select.int64(1), 1);
    EXPECT_EQ(select.int64(2), 1);
    EXPECT_EQ(select.text(3), "[\"A\"]");
    EXPECT_EQ(select.int64(4), 7);
    // No second row: 'u1' gets no settings record of its own.
    EXPECT_FALSE(select.step());
    select.reset();
}

TEST_F(MigrationTest, Version11ProtocolChoiceMapsToTheStoredProtocol) {
    // Choices that name no single protocol, unknown words and a missing value all give no
    // protocol; none of them makes the migration fail.
    const std::vector<std::pair<std::optional<std::string>, std::optional<clientapi::ServerProtocol>>> cases = {
        {"ikev2", clientapi::ServerProtocol::ikev2},   {"ovpnUdp", clientapi::ServerProtocol::udp},
        {"ovpnTcp", clientapi::ServerProtocol::tcp},   {"ferrowave", clientapi::ServerProtocol::ferrowave},
        {"automatic", std::nullopt},                   {"something", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [choice, expected] : cases) {
        // A file is converted once, so each case needs a new one. The database is closed before
        // its folder is removed.
        database_.reset();
        fs::remove_all(folder());
        makeFile(kVersion11, R"(INSERT INTO "RLMInternalUser" ("identifier") VALUES ('u1');)");
        // The defaults outlive the folder, so the case without a choice has to remove the value
        // left by the case before it.
        if (choice) defaults_->set("vpnProtocol", *choice); else defaults_->remove("vpnProtocol");
        EXPECT_EQ(settings().preferredProtocol, expected) << choice.value_or("(none)");
    }
}

TEST_F(MigrationTest, Version20UserLocationBecomesItsOwnClass) {
    // Location 2 is the second row, (52.5, 13.4). The first row is a decoy: a migration that
    // simply took the first location would return (1.0, 1.0).
    makeFile(kVersion20, R"(
      INSERT INTO "RLMLocation" VALUES (1.0, 1.0), (52.5, 13.4);
      INSERT INTO "RLMInternalUser" ("identifier", "location") VALUES ('u1', 2);
      INSERT INTO "RLMUserSettings" ("id", "enableThreatBlock") VALUES ('u1', 1);)");
    auto member = user();
    ASSERT_TRUE(member && member->location);
    EXPECT_EQ(*member->location, UserLocation(52.5, 13.4, std::nullopt, std::nullopt));
    // The unlinked decoy is the row that remains; migration removes the one it converted, not the
    // whole table's content.
    EXPECT_EQ(rowCount("RLMLocation"), 1) << "the member's old location row goes";
    auto migrated = settings();
    EXPECT_TRUE(migrated.enableThreatBlock);
    EXPECT_FALSE(migrated.tunnelMostNetworkTraffic) << "new properties take their defaults";
}

TEST_F(MigrationTest, Version20LinkToNothingLeavesNoLocation) {
    // No location row has the number 9. The dangling link must cost the user its location but not
    // the user record, and the file must still open.
    makeFile(kVersion20, R"(
      INSERT INTO "RLMInternalUser" ("identifier", "location") VALUES ('u1', 9);)");
    auto member = user();
    ASSERT_TRUE(member);
    EXPECT_FALSE(member->location);
}

TEST_F(MigrationTest, Version29OpensWithoutConversion) {
    // The link value 1 is the first "RLMUserLocation" row and is kept as it is, so country and
    // country code come through along with the coordinates.
    makeFile(kVersion29, R"(
      INSERT INTO "RLMUserLocation" VALUES ('Germany', 'DE', 52.5, 13.4);
      INSERT INTO "RLMInternalUser" ("identifier", "location") VALUES ('u1', 1);
      INSERT INTO "RLMUserSettings" ("id", "autoConnectTrustedSSIDs") VALUES ('u1', '["Office"]');)");
    EXPECT_EQ(user()->location, UserLocation(52.5, 13.4, "Germany", "DE"));
    EXPECT_EQ(settings().autoConnectTrustedSSIDs, std::vector<std::string>{"Office"});
    EXPECT_TRUE(hasColumn("RLMUserSettings", "tunnelLocalNetworkTraffic"));
    EXPECT_TRUE(hasTable("RLMServerBundle"));
}

TEST_F(MigrationTest, FailedMigrationMovesTheFileAsideAndStartsAfresh) {
    // A settings record that already exists for the user: the migration cannot create it.
    makeFile(kVersion11, R"(
      INSERT INTO "RLMInternalUser" ("identifier") VALUES ('u1');
      CREATE TABLE "RLMUserSettings" ("id" TEXT NOT NULL DEFAULT '' PRIMARY KEY);
      INSERT INTO "RLMUserSettings" VALUES ('u1');)");
    LogCapture log;
    // This call opens the file and runs into the failure. No user is found because the fresh
    // database starts empty; 'u1' stays in the file set aside.
    EXPECT_FALSE(user());
    auto errors = log.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("migration from schema version 11 failed"), std::string::npos) << errors[0];
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(folder())) {
        if (entry.path().filename().string().find(".damaged") != std::string::npos) ++aside;
    }
    EXPECT_EQ(aside, 1);
    // Version 30 shows that the file now in place was created anew, not the old one left at 11.
    EXPECT_EQ(database()->connection()->userVersion(), 30);
}

} // namespace
} // namespace velmora::testing
