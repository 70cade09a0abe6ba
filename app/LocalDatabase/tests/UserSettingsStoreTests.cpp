/*
 * Tests the settings kept for each signed-in user, both directly through the storage and through
 * the repository that changes single fields. The storage finds the current user through the users
 * store, so a test signs somebody in before it expects anything to be saved. The repository's
 * setters store a changed value and, for some fields, post a notification. Further tests cover the
 * pinned server list, whose positions must stay gapless, and setters that run on several threads
 * at once.
 */
#include "DatabaseTestSupport.h"

#include "LocalDatabase/Stores/LocalUserSettingsStorage.h"
#include "LocalDatabase/Stores/LocalUsersStorage.h"
#include "LocalDatabase/Stores/UserSettingsRepository.h"

#include <thread>

namespace velmora::testing {
namespace {

using clientapi::ServerProtocol;

class UserSettingsTest : public DatabaseTest {
protected:
    void SetUp() override {
        users_ = std::make_shared<LocalUsersStorage>(database());
        // The storage gets the users store because currentSettings takes no identifier: it must
        // look up whose settings to return.
        storage_ = std::make_shared<LocalUserSettingsStorage>(database(), users_);
        repository_ = std::make_unique<UserSettingsRepository>(storage_);
    }
    // Signing in replaces the stored user, so a second call acts as a switch to another member. It
    // does not touch saved settings.
    void signIn(const std::string& identifier) {
        ASSERT_TRUE(database()->write([&](DatabaseConnection* c) {
            users_->replaceUser(c, B2BUser(identifier, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt, false));
        }));
    }
    std::vector<PinnedServerBundle> pins() { return storage_->currentSettings().pinnedServerBundles; }
    // Every bundle has the same number, 1, so pins can only be told apart by the identifier text.
    static clientapi::ServerBundle bundle(std::optional<std::string> identifier) {
        return clientapi::ServerBundle(1, std::move(identifier));
    }

    std::shared_ptr<LocalUsersStorage> users_;
    std::shared_ptr<LocalUserSettingsStorage> storage_;
    std::unique_ptr<UserSettingsRepository> repository_;
};

TEST_F(UserSettingsTest, WholeRecordRoundTripsPerMember) {
    signIn("u1");
    // The flags are on and the lists are filled, so a field left out when saving or loading shows
    // up as a difference from the original.
    UserSettings settings(true, ServerProtocol::ferrowave, true, {"home", "office"}, true, 42, {"gw-a", "gw-b"},
                          SmartAccessDeviceName("laptop", "laptop.corp.example"), true,
                          {PinnedServerBundle("a", 0), PinnedServerBundle("b", 1)}, true, true);
    // The storage's save names its user explicitly, while reading below goes by whoever is signed
    // in; both must lead to the same record.
    ASSERT_TRUE(database()->write([&](DatabaseConnection* c) { storage_->saveSettings(c, "u1", settings); }));
    EXPECT_EQ(storage_->currentSettings(), settings);
    ASSERT_TRUE(database()->write([&](DatabaseConnection* c) { storage_->saveSettings(c, "u1", settings); }));
    EXPECT_EQ(rowCount("RLMSmartAccessDeviceName"), 1) << "saving again replaces the name row";

    signIn("u2");
    EXPECT_EQ(storage_->currentSettings(), UserSettings()) << "another member gets the defaults";
    // Coming back to the first member must bring back that member's record, which shows that the
    // switch to "u2" did not delete or overwrite it.
    signIn("u1");
    EXPECT_EQ(storage_->currentSettings(), settings);
}

TEST_F(UserSettingsTest, StoredProtocolTextsOutsideTheTableReadAsNone) {
    signIn("u1");
    // A known protocol is stored first, both to create the row that the updates below change and
    // to show that a valid text is read correctly.
    repository_->setPreferredProtocol(ServerProtocol::proxyThreatBlock);
    EXPECT_EQ(repository_->preferredProtocol(), ServerProtocol::proxyThreatBlock);
    for (const char* text : {"", "automatic", "IKEV2_IPSEC"}) {
        // Plain SQL is needed here because the setter accepts only enum values. The text is bound
        // as parameter 1, and the update needs no WHERE clause because the test has a single
        // settings row.
        ASSERT_TRUE(database()->write([&](DatabaseConnection* c) {
            auto& update = c->prepare("UPDATE \"RLMUserSettings\" SET \"preferredProtocol\" = ?");
            update.bind(1, text);
            update.run();
        }));
        EXPECT_FALSE(repository_->preferredProtocol()) << text;
    }
}

// One row of the setter table. Both parameterized tests below use it, so a new entry is checked
// with and without a signed-in user.
struct SetterCase {
    const char* name;
    std::function<void(UserSettingsRepository&)> set;
    std::function<bool(const UserSettings&)> isSet;
    // Left empty for a setter that saves without announcing anything.
    std::optional<std::string> notification;
    friend void PrintTo(const SetterCase& c, std::ostream* os) { *os << c.name; }
};

class UserSetterTest : public UserSettingsTest, public ::testing::WithParamInterface<SetterCase> {};

// The first call must store the value and post its one notification, if it has one. The repeat
// finds the same value stored and must post nothing. Signing in comes before the recorder starts,
// so only the setter is observed.
TEST_P(UserSetterTest, SavesARealChangeAndAnnouncesItOnce) {
    signIn("u1");
    NotificationRecorder recorder;
    GetParam().set(*repository_);
    EXPECT_TRUE(GetParam().isSet(storage_->currentSettings()));
    std::vector<std::string> expected;
    if (GetParam().notification) expected.push_back(*GetParam().notification);
    EXPECT_EQ(recorder.names(), expected);
    recorder.clear();
    GetParam().set(*repository_);
    EXPECT_TRUE(recorder.names().empty());
}

// With no user there is no record to save to, so the settings still read as defaults after the
// first call. The second call therefore looks like a change again, and the notification is
// expected twice where a signed-in user would get it once.
TEST_P(UserSetterTest, WithNobodySignedInNothingIsSavedButTheChangeIsAnnounced) {
    NotificationRecorder recorder;
    GetParam().set(*repository_);
    GetParam().set(*repository_);
    EXPECT_EQ(storage_->currentSettings(), UserSettings());
    EXPECT_EQ(rowCount("RLMUserSettings"), 0);
    std::vector<std::string> expected;
    if (GetParam().notification) expected = {*GetParam().notification, *GetParam().notification};
    EXPECT_EQ(recorder.names(), expected);
}

// Each value must differ from the default, because a setter given the current value posts nothing
// and the expected notification would be missing. The case names become test names, so they must
// be unique and fit for identifiers.
INSTANTIATE_TEST_SUITE_P(
    Setters, UserSetterTest,
    ::testing::Values(
        SetterCase{"enableThreatBlock", [](auto& r) { r.setEnableThreatBlock(true); },
                   [](const UserSettings& s) { return s.enableThreatBlock; }, "threatBlockDidChangeKey"},
        SetterCase{"preferredProtocol", [](auto& r) { r.setPreferredProtocol(ServerProtocol::udp); },
                   [](const UserSettings& s) { return s.preferredProtocol == ServerProtocol::udp; },
                   "vpnProtocolDidChangeKey"},
        SetterCase{"autoConnectOnUntrustedWifiEnabled", [](auto& r) { r.setAutoConnectOnUntrustedWifiEnabled(true); },
                   [](const UserSettings& s) { return s.autoConnectOnUntrustedWifiEnabled; },
                   "autoConnectOnUntrustedWiFiDidChangeKey"},
        SetterCase{"autoConnectTrustedSSIDs", [](auto& r) { r.setAutoConnectTrustedSSIDs({"home"}); },
                   [](const UserSettings& s) { return s.autoConnectTrustedSSIDs == std::vector<std::string>{"home"}; },
                   std::nullopt},
        SetterCase{"autoConnectOnAppLaunchEnabled", [](auto& r) { r.setAutoConnectOnAppLaunchEnabled(true); },
                   [](const UserSettings& s) { return s.autoConnectOnAppLaunchEnabled; },
                   "autoConnectOnAppLaunchDidChangeKey"},
        SetterCase{"autoConnectOnAppLaunchBundleId", [](auto& r) { r.setAutoConnectOnAppLaunchBundleId(17); },
                   [](const UserSettings& s) { return s.autoConnectOnAppLaunchBundleId == 17; },
                   "autoConnectToBundleDidChangeKey"},
        SetterCase{"recentGatewayIdentifiers", [](auto& r) { r.setRecentGatewayIdentifiers({"x", "y"}); },
                   [](const UserSettings& s) { return s.recentGatewayIdentifiers.size() == 2; }, std::nullopt},
        SetterCase{"smartAccessDeviceName",
                   [](auto& r) { r.setSmartAccessDeviceName(SmartAccessDeviceName("mac", "mac.example")); },
                   [](const UserSettings& s) { return s.smartAccessDeviceName == SmartAccessDeviceName("mac", "mac.example"); },
                   "smartAccessDeviceNameDidChange"},
        SetterCase{"termsOfServiceAccepted", [](auto& r) { r.setTermsOfServiceAccepted(true); },
                   [](const UserSettings& s) { return s.termsOfServiceAccepted; }, std::nullopt},
        SetterCase{"tunnelMostNetworkTraffic", [](auto& r) { r.setTunnelMostNetworkTraffic(true); },
                   [](const UserSettings& s) { return s.tunnelMostNetworkTraffic; }, std::nullopt},
        SetterCase{"tunnelLocalNetworkTraffic", [](auto& r) { r.setTunnelLocalNetworkTraffic(true); },
                   [](const UserSettings& s) { return s.tunnelLocalNetworkTraffic; }, std::nullopt}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(UserSettingsTest, TogglingPinsAppendsAndRenumbers) {
    signIn("u1");
    NotificationRecorder recorder;
    // Toggling an unknown identifier adds it at the end with the next free position: "a" gets 0
    // and "b" gets 1.
    repository_->togglePinnedServerBundle(bundle("a"));
    repository_->togglePinnedServerBundle(bundle("b"));
    EXPECT_EQ(pins(), (std::vector<PinnedServerBundle>{{"a", 0}, {"b", 1}}));
    // Toggling a pinned identifier removes it, and the pins after it move up, so "b" goes from
    // position 1 to 0.
    repository_->togglePinnedServerBundle(bundle("a"));
    EXPECT_EQ(pins(), (std::vector<PinnedServerBundle>{{"b", 0}}));
    // A bundle without an identifier cannot be pinned and is ignored, so four calls give only
    // three notifications.
    repository_->togglePinnedServerBundle(bundle(std::nullopt));
    EXPECT_EQ(recorder.names(), std::vector<std::string>(3, "pinnedServerBundlesDidChangeKey"));
}

TEST_F(UserSettingsTest, MovingPinsReordersAndOutOfRangeChangesNothing) {
    signIn("u1");
    for (const char* id : {"a", "b", "c"}) repository_->togglePinnedServerBundle(bundle(id));
    // The target is the position in the finished list: "a" is taken from 0, "b" and "c" move up,
    // and "a" ends at 2.
    repository_->movePinnedServerBundle(0, 2);
    EXPECT_EQ(pins(), (std::vector<PinnedServerBundle>{{"b", 0}, {"c", 1}, {"a", 2}}));

    LogCapture log;
    NotificationRecorder recorder;
    // Three pins allow positions 0 to 2, so 3 is one too many, first as source and then as target.
    // Each call must log one error, keep the order and post nothing.
    repository_->movePinnedServerBundle(3, 0);
    repository_->movePinnedServerBundle(0, 3);
    EXPECT_EQ(pins(), (std::vector<PinnedServerBundle>{{"b", 0}, {"c", 1}, {"a", 2}}));
    EXPECT_TRUE(recorder.names().empty());
    EXPECT_EQ(log.errors().size(), 2u);
}

// Three threads change different fields of one record, so a setter that saved an outdated copy
// would undo another thread's change. The 30 pins have distinct names, so each toggle adds one,
// and a lost update would leave fewer than 30. The recent list is written by one thread only, so
// its last value must be "29".
TEST_F(UserSettingsTest, RacingSettersLoseNothing) {
    signIn("u1");
    std::vector<std::thread> threads;
    threads.emplace_back([&] { for (int i = 0; i < 30; ++i) repository_->togglePinnedServerBundle(bundle("p" + std::to_string(i))); });
    threads.emplace_back([&] { for (int i = 0; i < 30; ++i) repository_->setRecentGatewayIdentifiers({std::to_string(i)}); });
    threads.emplace_back([&] { repository_->setEnableThreatBlock(true); repository_->setPreferredProtocol(ServerProtocol::tcp); });
    for (auto& thread : threads) thread.join();
    auto settings = storage_->currentSettings();
    EXPECT_EQ(settings.pinnedServerBundles.size(), 30u);
    EXPECT_EQ(settings.recentGatewayIdentifiers, std::vector<std::string>{"29"});
    EXPECT_TRUE(settings.enableThreatBlock);
    EXPECT_EQ(settings.preferredProtocol, ServerProtocol::tcp);
}

} // namespace
} // namespace velmora::testing
