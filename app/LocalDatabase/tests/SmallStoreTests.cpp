/*
 * Tests the stores for the user, device settings, DNS lists, organization settings, posture rules,
 * two-factor methods and compliance verdicts. The stores' replace and delete calls work on the
 * connection of a write transaction that the test opens. The device settings and compliance
 * repositories instead take a plain value, save it through their storage and post notifications,
 * which a NotificationRecorder collects. Many checks count rows in child tables, because a replace
 * that forgot the old children would still read back correctly.
 */
#include "DatabaseTestSupport.h"

#include "LocalDatabase/Stores/DSPComplianceRepository.h"
#include "LocalDatabase/Stores/DeviceSettingsRepository.h"
#include "LocalDatabase/Stores/LocalCustomDNSServersStorage.h"
#include "LocalDatabase/Stores/LocalDSPComplianceStorage.h"
#include "LocalDatabase/Stores/LocalDSPRulesSetStorage.h"
#include "LocalDatabase/Stores/LocalDeviceSettingsStorage.h"
#include "LocalDatabase/Stores/LocalOrganizationSettingsStorage.h"
#include "LocalDatabase/Stores/LocalThreatBlockDNSServerStorage.h"
#include "LocalDatabase/Stores/LocalTwoFactorConfigurationStorage.h"
#include "LocalDatabase/Stores/LocalUsersStorage.h"

#include <thread>

namespace velmora::testing {
namespace {

using Method = TwoFactorAuthMethod::Method;

// ---- User store

class UserStoreTest : public DatabaseTest {
protected:
    // The store is built on the first call and reused afterwards, so this fixture needs no SetUp
    // of its own.
    LocalUsersStorage& users() {
        if (!users_) users_ = std::make_unique<LocalUsersStorage>(database());
        return *users_;
    }
    // A failed write is reported here but ends only this helper; the test body continues.
    void run(const std::function<void(DatabaseConnection*)>& step) { ASSERT_TRUE(database()->write(step)); }
    std::unique_ptr<LocalUsersStorage> users_;
};

TEST_F(UserStoreTest, MemberRoundTripsWithoutServicesAndOneUserStaysStored) {
    EXPECT_FALSE(users().currentUser());
    B2BUser member("u1", "Ada", "ada@example.org",
                   std::vector<clientapi::UserService>{clientapi::UserService(7)},
                   UserLocation(52.5, 13.4, "Germany", "DE"), "DE", true);
    run([&](DatabaseConnection* c) { users().replaceUser(c, member); });
    // Writing the same member again must leave one user row and one location row, not two of each.
    run([&](DatabaseConnection* c) { users().replaceUser(c, member); });
    auto stored = users().currentUser();
    ASSERT_TRUE(stored);
    B2BUser expected = member;
    // Services are not kept with the user: the member goes in with service 7 and must come back
    // with none, while all other fields are equal.
    expected.services.reset();
    EXPECT_EQ(*stored, expected);
    EXPECT_EQ(rowCount("RLMInternalUser"), 1);
    EXPECT_EQ(rowCount("RLMUserLocation"), 1) << "replacing deletes the previous user's location";
    run([&](DatabaseConnection* c) { users().deleteAll(c); });
    EXPECT_FALSE(users().currentUser());
    EXPECT_EQ(rowCount("RLMUserLocation"), 0);
}

TEST_F(UserStoreTest, LocationUpdatesReplaceTheLocationRow) {
    run([&](DatabaseConnection* c) { users().updateUserLocation(c, UserLocation(1, 2, "X", "XX")); });
    EXPECT_FALSE(users().currentUser()) << "no user, nothing changes";
    // Without a user to own it, the location must not be left behind as an orphan row.
    EXPECT_EQ(rowCount("RLMUserLocation"), 0);

    run([&](DatabaseConnection* c) { users().replaceUser(c, B2BUser("u1", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false)); });
    run([&](DatabaseConnection* c) { users().updateUserLocation(c, UserLocation(1, 2, std::nullopt, "AA")); });
    // The second update must remove the row of the first, which is why the count below is 1 and
    // not 2.
    run([&](DatabaseConnection* c) { users().updateUserLocation(c, UserLocation(3, 4, "B", "BB")); });
    EXPECT_EQ(users().currentUser()->location, UserLocation(3, 4, "B", "BB"));
    EXPECT_EQ(rowCount("RLMUserLocation"), 1);
    // An empty location clears the user's location and deletes its row, but the user stays.
    run([&](DatabaseConnection* c) { users().updateUserLocation(c, std::nullopt); });
    EXPECT_FALSE(users().currentUser()->location);
    EXPECT_EQ(rowCount("RLMUserLocation"), 0);
}

// ---- Device settings store

class DeviceSettingsTest : public DatabaseTest {
protected:
    // The repository works on the same storage object the tests hold, so a test can write through
    // the repository and check through storage_.
    void SetUp() override {
        storage_ = std::make_shared<LocalDeviceSettingsStorage>(database());
        repository_ = std::make_unique<DeviceSettingsRepository>(storage_);
    }
    std::shared_ptr<LocalDeviceSettingsStorage> storage_;
    std::unique_ptr<DeviceSettingsRepository> repository_;
};

TEST_F(DeviceSettingsTest, NothingStoredGivesTheDefaults) {
    EXPECT_EQ(storage_->deviceSettings(), DeviceSettings());
}

// One row of the setter table: the call to make, a check on the settings read back from storage,
// and the exact notifications expected in order.
struct DeviceSetterCase {
    const char* name;
    std::function<void(DeviceSettingsRepository&)> set;
    std::function<bool(const DeviceSettings&)> stored;
    // An empty list is a real expectation: the setter must save without announcing anything.
    std::vector<std::string> notifications;
    // GoogleTest uses this to print a failing case by name; without it, the struct would be shown
    // as raw bytes.
    friend void PrintTo(const DeviceSetterCase& c, std::ostream* os) { *os << c.name; }
};

class DeviceSetterTest : public DeviceSettingsTest, public ::testing::WithParamInterface<DeviceSetterCase> {};

// Runs each setter twice with the same value. The first call must save and post exactly the listed
// notifications. The second finds the value already stored and must stay silent. The recorder has
// to exist before the first call to see its notifications.
TEST_P(DeviceSetterTest, SavesOnceAndAnnouncesOnlyWhatItsTableSays) {
    NotificationRecorder recorder;
    GetParam().set(*repository_);
    EXPECT_TRUE(GetParam().stored(storage_->deviceSettings()));
    EXPECT_EQ(recorder.names(), GetParam().notifications);
    recorder.clear();
    GetParam().set(*repository_);
    EXPECT_TRUE(recorder.names().empty()) << "the same value again is no change";
    EXPECT_EQ(rowCount("RLMDeviceSettings"), 1);
}

// The value has digits down to single nanoseconds, so the cool-down case fails if the moment is
// rounded anywhere on its way to the database and back.
const auto kMoment = platform::WallTime(std::chrono::nanoseconds(1'765'000'000'123'456'789));

// Each value must differ from the default, or the first call would be no change and post nothing.
// The mandatory case also checks that enableAlwaysOnVPN stays false, so one flag does not switch
// on the other. The last lambda turns the case names into test names, so they must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Setters, DeviceSetterTest,
    ::testing::Values(
        DeviceSetterCase{"enableAlwaysOnVPN", [](auto& r) { r.setEnableAlwaysOnVPN(true); },
                         [](const DeviceSettings& s) { return s.enableAlwaysOnVPN; }, {"alwaysOnSettingDidChange"}},
        DeviceSetterCase{"isAlwaysOnVPNMandatory", [](auto& r) { r.setIsAlwaysOnVPNMandatory(true); },
                         [](const DeviceSettings& s) { return s.isAlwaysOnVPNMandatory && !s.enableAlwaysOnVPN; }, {}},
        DeviceSetterCase{"appVersion", [](auto& r) { r.setAppVersion(std::string("4.2.0")); },
                         [](const DeviceSettings& s) { return s.appVersion == "4.2.0"; }, {}},
        DeviceSetterCase{"appVersionCheck",
                         [](auto& r) { r.setAppVersionCheck(AppVersionCheck{AppVersionCheck::Status::warning, "3.1.0"}); },
                         [](const DeviceSettings& s) {
                             return s.appVersionCheck == AppVersionCheck{AppVersionCheck::Status::warning, "3.1.0"};
                         },
                         {}},
        DeviceSetterCase{"killSwitchCoolDownPeriod",
                         [](auto& r) { r.setKillSwitchCoolDownPeriod(KillSwitchCoolDownPeriod(3, kMoment)); },
                         [](const DeviceSettings& s) {
                             return s.killSwitchCoolDownPeriod == KillSwitchCoolDownPeriod(3, kMoment);
                         },
                         {}}),
    [](const auto& param) { return std::string(param.param.name); });

// Each setter changes one field of a shared record, so every call must carry over what the earlier
// calls stored.
TEST_F(DeviceSettingsTest, EverySetterKeepsTheOthersAndOneRecordWithItsChildren) {
    repository_->setEnableAlwaysOnVPN(true);
    repository_->setKillSwitchCoolDownPeriod(KillSwitchCoolDownPeriod(1, std::nullopt));
    repository_->setAppVersionCheck(AppVersionCheck{AppVersionCheck::Status::critical, std::nullopt});
    // This second cool-down value must replace the child row of the first: one row with a count of
    // 2 remains, and the version check set in between survives.
    repository_->setKillSwitchCoolDownPeriod(KillSwitchCoolDownPeriod(2, std::nullopt));
    auto settings = storage_->deviceSettings();
    EXPECT_TRUE(settings.enableAlwaysOnVPN);
    EXPECT_EQ(settings.killSwitchCoolDownPeriod, KillSwitchCoolDownPeriod(2, std::nullopt));
    EXPECT_EQ(settings.appVersionCheck->status, AppVersionCheck::Status::critical);
    EXPECT_EQ(rowCount("RLMDeviceSettings"), 1);
    EXPECT_EQ(rowCount("RLMKillSwitchCoolDownPeriod"), 1);
    EXPECT_EQ(rowCount("RLMAppVersionCheck"), 1);
}

// The check starts as critical, so reading supported can only come from the fallback for unknown
// texts and not from a value that was left unchanged.
TEST_F(DeviceSettingsTest, StatusTextsOutsideTheKnownOnesReadAsSupported) {
    repository_->setAppVersionCheck(AppVersionCheck{AppVersionCheck::Status::critical, "1.0"});
    // The text is changed with plain SQL because the setter takes only enum values and cannot
    // store an unknown text.
    ASSERT_TRUE(database()->write([](DatabaseConnection* c) { c->exec("UPDATE \"RLMAppVersionCheck\" SET \"status\" = ''"); }));
    EXPECT_EQ(storage_->deviceSettings().appVersionCheck->status, AppVersionCheck::Status::supported);
}

// Three threads change different fields of the same record. If a setter read the record and saved
// it back in separate steps, it could overwrite a field another thread had just stored. Each field
// has only one writing thread, so its final value is predictable: both loops run from 0 to 49 and
// must end at 49.
TEST_F(DeviceSettingsTest, RacingSettersLoseNothing) {
    std::vector<std::thread> threads;
    threads.emplace_back([&] { for (int i = 0; i < 50; ++i) repository_->setAppVersion(std::to_string(i)); });
    threads.emplace_back([&] { for (int i = 0; i < 50; ++i) repository_->setKillSwitchCoolDownPeriod(KillSwitchCoolDownPeriod(i, std::nullopt)); });
    threads.emplace_back([&] { repository_->setEnableAlwaysOnVPN(true); repository_->setIsAlwaysOnVPNMandatory(true); });
    // All threads must be joined before the settings are read, or the last values might not be
    // stored yet.
    for (auto& thread : threads) thread.join();
    auto settings = storage_->deviceSettings();
    EXPECT_EQ(settings.appVersion, "49");
    EXPECT_EQ(settings.killSwitchCoolDownPeriod->pauseCount, 49);
    EXPECT_TRUE(settings.enableAlwaysOnVPN);
    EXPECT_TRUE(settings.isAlwaysOnVPNMandatory);
}

TEST_F(DeviceSettingsTest, FailedWriteIsNotAnnounced) {
    // The trigger makes any insert into the settings table abort, which forces the setter's save
    // to fail inside its transaction.
    ASSERT_TRUE(database()->write([](DatabaseConnection* c) {
        c->exec("CREATE TRIGGER fail BEFORE INSERT ON \"RLMDeviceSettings\" BEGIN SELECT RAISE(ABORT, 'no room'); END");
    }));
    // The capture starts after the trigger is in place, so the error list holds only what the
    // setter causes.
    LogCapture log;
    NotificationRecorder recorder;
    repository_->setEnableAlwaysOnVPN(true);
    EXPECT_TRUE(recorder.names().empty());
    // The failed save leaves nothing behind, so the default is read again.
    EXPECT_FALSE(storage_->deviceSettings().enableAlwaysOnVPN);
    // The text in parentheses is the trigger's own message, so the database's reason must reach
    // the log, and only once.
    EXPECT_EQ(log.errors(), std::vector<std::string>{"[Realm] Encountered an error (no room) in write transaction"});
}

// ---- Custom DNS store

TEST_F(DatabaseTest, CustomDNSLookupIsExactAndFirstInStoredOrder) {
    LocalCustomDNSServersStorage storage(database());
    // Asking without a name finds nothing and is not an error.
    EXPECT_FALSE(storage.customDNSServer(std::nullopt));
    ASSERT_TRUE(database()->write([&](DatabaseConnection* c) {
        storage.replaceCustomDNSServers(c, std::vector<CustomDNSServer>{{"gw.example", "1.1.1.1"}, {"gw.example", "2.2.2.2"}});
    }));
    EXPECT_EQ(storage.customDNSServers().size(), 2u);
    EXPECT_EQ(storage.customDNSServer(std::string("gw.example"))->dns, "1.1.1.1");
    // The comparison is case-sensitive: "GW.example" does not match "gw.example".
    EXPECT_FALSE(storage.customDNSServer(std::string("GW.example")));
    // An absent list clears the stored one, just as an empty list would.
    ASSERT_TRUE(database()->write([&](DatabaseConnection* c) { storage.replaceCustomDNSServers(c, std::nullopt); }));
    EXPECT_TRUE(storage.customDNSServers().empty());
}

// ---- Organization settings and DNS stores

TEST_F(DatabaseTest, OrganizationAndAcknowledgedSettingsAreSeparateTables) {
    LocalOrganizationSettingsStorage storage(database());
    // The second setting leaves its three optional fields empty, so the comparison also covers
    // absent values, which must not come back as empty texts.
    std::vector<OrganizationSetting> settings = {
        {"force_two_factor_auth", "bool", "security", "Two-factor", "true"},
        {"force_threat_block", std::nullopt, std::nullopt, std::nullopt, "false"},
    };
    // The ASSERT returns from this lambda only, so a failed write does not stop the test.
    auto write = [&](auto step) { ASSERT_TRUE(database()->write(step)); };
    write([&](DatabaseConnection* c) { storage.replaceOrganizationSettings(c, settings); });
    // Acknowledging just one of the two settings makes the lists differ, so a mix-up of the two
    // tables would show in either comparison.
    write([&](DatabaseConnection* c) { storage.replaceAcknowledgedOrganizationSettings(c, std::vector{settings[1]}); });
    EXPECT_EQ(storage.organizationSettings(), settings);
    EXPECT_FALSE(storage.organizationSettings()[1].description);
    EXPECT_EQ(storage.acknowledgedOrganizationSettings(), std::vector{settings[1]});

    // Replacing with nothing empties the organization list alone; the acknowledged setting must
    // remain.
    write([&](DatabaseConnection* c) { storage.replaceOrganizationSettings(c, std::nullopt); });
    EXPECT_TRUE(storage.organizationSettings().empty());
    EXPECT_EQ(storage.acknowledgedOrganizationSettings().size(), 1u);
    write([&](DatabaseConnection* c) { storage.replaceOrganizationSettings(c, settings); });
    // Deleting goes further than replacing with nothing: it clears the acknowledged settings as
    // well.
    write([&](DatabaseConnection* c) { storage.deleteOrganizationSettings(c); });
    EXPECT_TRUE(storage.organizationSettings().empty());
    EXPECT_TRUE(storage.acknowledgedOrganizationSettings().empty());
}

TEST_F(DatabaseTest, ThreatBlockServersKeepDuplicatesInOrder) {
    LocalThreatBlockDNSServerStorage storage(database());
    std::vector<ThreatBlockDNSServer> servers = {ThreatBlockDNSServer("9.9.9.9"), ThreatBlockDNSServer("9.9.9.9"),
                                                 ThreatBlockDNSServer("1.0.0.1")};
    ASSERT_TRUE(database()->write([&](DatabaseConnection* c) { storage.replaceThreatBlockDNSServers(c, servers); }));
    EXPECT_EQ(storage.threatBlockDNSServers(), servers);
    // An empty list is a valid replacement and removes all stored servers.
    ASSERT_TRUE(database()->write([&](DatabaseConnection* c) { storage.replaceThreatBlockDNSServers(c, std::vector<ThreatBlockDNSServer>{}); }));
    EXPECT_TRUE(storage.threatBlockDNSServers().empty());
}

// ---- Posture and two-factor stores

TEST_F(DatabaseTest, RulesSetReadsBackWithAllFourListsAndOneSetStored) {
    LocalDSPRulesSetStorage storage(database());
    EXPECT_FALSE(storage.rulesSet());
    // Only the first list is given; the other three are absent, not empty. One rule also lacks its
    // value, to cover that case inside a list.
    DSPRulesSet rules(std::vector<DSPRule>{{"os_version", ">=14.0"}, {"os_build", std::nullopt}}, std::nullopt,
                      std::nullopt, std::nullopt);
    ASSERT_TRUE(database()->write([&](DatabaseConnection* c) { storage.replaceRulesSet(c, rules); }));
    ASSERT_TRUE(database()->write([&](DatabaseConnection* c) { storage.replaceRulesSet(c, rules); }));
    DSPRulesSet expected = rules;
    // The store does not keep the difference between an absent and an empty list. Calling emplace
    // turns each absent list into a present, empty one, which is what comes back.
    expected.stringRules.emplace();
    expected.booleanRules.emplace();
    expected.arrayRules.emplace();
    EXPECT_EQ(storage.rulesSet(), expected);
    EXPECT_EQ(rowCount("RLMDSPRulesSet"), 1);
    // The set has two rules and was written twice, so leftovers of the first write would make this
    // 4.
    EXPECT_EQ(rowCount("RLMDSPRule"), 2) << "the rules of the replaced set go with it";
    ASSERT_TRUE(database()->write([&](DatabaseConnection* c) { storage.deleteRulesSet(c); }));
    EXPECT_FALSE(storage.rulesSet());
    EXPECT_EQ(rowCount("RLMDSPRule"), 0);
}

TEST_F(DatabaseTest, TwoFactorMethodsRoundTripWithAConfigurationAlways) {
    LocalTwoFactorConfigurationStorage storage(database());
    // The list covers a method with a configuration and others without one, and has sms twice, so
    // methods must not be merged by kind.
    std::vector<TwoFactorAuthMethod> methods = {
        {Method::totp, true, std::nullopt},
        {Method::sms, false, TwoFactorAuthMethodConfig(std::string("+15551234"))},
        {Method::sms, true, std::nullopt},
        {Method::unknown, false, std::nullopt},
    };
    ASSERT_TRUE(database()->write([&](DatabaseConnection* c) { storage.replaceAuthMethods(c, methods); }));
    auto stored = storage.authMethods();
    ASSERT_EQ(stored.size(), 4u);
    // A method saved without a configuration comes back with one that has no value, so readers of
    // the store get a configuration object either way.
    EXPECT_EQ(stored[0], TwoFactorAuthMethod(Method::totp, true, TwoFactorAuthMethodConfig(std::nullopt)));
    EXPECT_EQ(stored[1], methods[1]);
    EXPECT_EQ(stored[2].config, TwoFactorAuthMethodConfig(std::nullopt));
    EXPECT_EQ(stored[3].method, Method::unknown);

    // The update has no WHERE clause and changes all four rows. The first was totp before, so
    // reading it as unknown shows that the match is case-sensitive.
    ASSERT_TRUE(database()->write([](DatabaseConnection* c) { c->exec("UPDATE \"RLMTwoFactorAuthMethod\" SET \"method\" = 'TOTP'"); }));
    EXPECT_EQ(storage.authMethods()[0].method, Method::unknown);
    ASSERT_TRUE(database()->write([&](DatabaseConnection* c) { storage.replaceAuthMethods(c, std::vector<TwoFactorAuthMethod>{}); }));
    EXPECT_TRUE(storage.authMethods().empty());
    // Removing the methods must also remove their configuration rows, which sit in a table of
    // their own.
    EXPECT_EQ(rowCount("RLMTwoFactorAuthMethodConfig"), 0);
}

// One step of the compliance sequence. An absent status stands for no verdict at all, which
// differs from a status that is present but has no text.
struct ComplianceStep {
    std::optional<DSPComplianceStatus> status;
    std::vector<std::string> notifications;
};

// Walks one repository through a chain of verdicts, so each expectation depends on the step before
// and the order matters. In these steps, "block" is announced as not compliant and a change to
// anything else as compliant. What counts is a changed text, not a changed outcome: going from
// "warn" to "allow" is announced although both are compliant.
TEST_F(DatabaseTest, ComplianceVerdictChangesAreAnnounced) {
    auto storage = std::make_shared<LocalDSPComplianceStorage>(database());
    DSPComplianceRepository repository(storage);
    // The result is an optional around a status whose text is optional too, so passing nullopt
    // here gives a verdict without text and not a missing verdict.
    auto status = [](std::optional<std::string> text) { return std::optional(DSPComplianceStatus(std::move(text))); };
    const std::vector<ComplianceStep> steps = {
        {std::nullopt, {}},
        {status(std::nullopt), {}},                          // first verdict without text: stored, not announced
        {status("allow"), {"didBecameCompliantKey"}},
        {status("allow"), {}},                               // repeated
        {status("block"), {"didBecameNotCompliantKey"}},
        {status(std::nullopt), {"didBecameCompliantKey"}},   // text gone after "block"
        {status("block"), {"didBecameNotCompliantKey"}},
        {std::nullopt, {}},                                  // deleted, not announced
        {status("warn"), {"didBecameCompliantKey"}},
        {status("allow"), {"didBecameCompliantKey"}},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        // A new recorder for each step keeps notifications of earlier steps out of the comparison.
        NotificationRecorder recorder;
        repository.setComplianceStatus(steps[i].status);
        EXPECT_EQ(recorder.names(), steps[i].notifications) << "step " << i;
        EXPECT_EQ(repository.complianceStatus(), steps[i].status) << "step " << i;
        // Setting a verdict must replace the old row; the bound allows for zero rows in the steps
        // without a verdict.
        EXPECT_LE(rowCount("RLMDSPComplianceStatus"), 1);
    }
}

} // namespace
} // namespace velmora::testing
