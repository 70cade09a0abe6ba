/*
 * Checks how organization settings are decoded, read as truth values, compared with an
 * acknowledged list and applied by an observer. The first tests call decoding and lookups directly
 * on text and lists. The pending-change test goes through a real database, with the acknowledged
 * list stored and the current one passed in. The observer tests store a list, post the settings
 * notification, let the main queue run, and then read device settings, user settings, the fake
 * kill switch counter and the notification log. Those counters add up over a test, so a later
 * expected number includes the earlier steps.
 */
#include "SyncTestSupport.h"

#include "API/ModelDecoding.h"
#include "Sync/AcknowledgedOrganizationSettingsRepository.h"
#include "Models/OrganizationSettingLookups.h"
#include "Sync/OrganizationSettingsObserver.h"

namespace velmora {
namespace {

using namespace synctest;
using F = ForcedOrganizationSetting;

// Pins which texts count as true. Case does not matter, a leading blank and plus sign are
// tolerated, and leading zeros do not hide a later digit, so "007" is true while "0" and "-0" are
// false. A word such as "off" is false because it is not a truth word, not because it is
// recognized as a negative.
TEST(OrganizationSettingValues, TruthValueRule) {
    const std::pair<const char*, bool> cases[] = {
        {"true", true}, {"yes", true},  {"TRUE", true}, {"1", true},  {"007", true}, {" +Yes", true},
        {"false", false}, {"no", false}, {"0", false},  {"off", false}, {"", false},   {"-0", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(organizationsettings::truthValue(text), expected) << '"' << text << '"';
        // The same text also goes through a stored setting, so the rule and a lookup built on it
        // cannot drift apart unnoticed.
        EXPECT_EQ(isThreatBlockForcedByOrganization({synctest::setting("force_ward_mesh", std::string(text))}), expected)
            << '"' << text << '"';
    }
}

TEST(OrganizationSettingValues, ValueDecoding) {
    // The value field accepts several JSON types but is kept as text. Here stored is the text
    // expected after decoding, with nullopt for a value that is dropped, and reads is the truth
    // value a lookup then gives. For example, the number 12 is kept as "12" and reads as true,
    // while 2.5 is dropped and reads as false.
    struct Case {
        const char* json;
        std::optional<std::string> stored;
        bool reads;
    };
    const Case cases[] = {
        {R"({"identifier":"x","value":true})", "true", true},
        {R"({"identifier":"x","value":false})", "false", false},
        {R"({"identifier":"x","value":0})", "0", false},
        {R"({"identifier":"x","value":12})", "12", true},
        {R"({"identifier":"x","value":"Yes"})", "Yes", true},
        {R"({"identifier":"x","value":2.5})", std::nullopt, false},
        {R"({"identifier":"x","value":null})", std::nullopt, false},
        {R"({"identifier":"x","value":[1]})", std::nullopt, false},
        {R"({"identifier":"x","value":{"a":1}})", std::nullopt, false},
        {R"({"identifier":"x"})", std::nullopt, false},
    };
    for (const auto& c : cases) {
        // The record is wrapped in brackets to take the list path. A value of an unsupported type
        // must cost the record only its value, so the list still decodes with one element.
        auto decoded = clientapi::decodeJSON<std::vector<OrganizationSetting>>(std::string("[") + c.json + "]");
        ASSERT_TRUE(decoded) << c.json;
        ASSERT_EQ(decoded->size(), 1u);
        EXPECT_EQ(decoded->front().value, c.stored) << c.json;
        // A lookup without an answer is folded into false, so this line does not tell a missing
        // value from a false one; the check of the stored text above does.
        EXPECT_EQ(organizationsettings::lookup(*decoded, "x").value_or(false), c.reads) << c.json;
    }
    auto full = clientapi::decodeJSON<OrganizationSetting>(
        R"({"identifier":"smart_access","type":"boolean","group":"network","description":"Smart access","value":"true"})");
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, OrganizationSetting("smart_access", std::string("boolean"), std::string("network"),
                                         std::string("Smart access"), std::string("true")));
}

// The identifier is stricter than the value: if it is missing, null or a number, the whole list is
// refused, even when another record in it is good. In the second list the valid record "a" is lost
// along with the one whose identifier is 7.
TEST(OrganizationSettingValues, RecordWithoutTextIdentifierFailsTheList) {
    const char* lists[] = {
        R"([{"identifier":"a","value":true},{"value":true}])",
        R"([{"identifier":"a","value":true},{"identifier":7,"value":true}])",
        R"([{"identifier":null}])",
    };
    for (const char* list : lists) {
        EXPECT_FALSE(clientapi::decodeJSON<std::vector<OrganizationSetting>>(std::string(list))) << list;
    }
    // An empty list is a successful decode, which keeps "no settings" distinct from "unreadable
    // settings".
    EXPECT_TRUE(clientapi::decodeJSON<std::vector<OrganizationSetting>>(std::string("[]")));
}

TEST(OrganizationSettingValues, LookupsTakeTheFirstMatch) {
    // The order of this list is the point of the test. It opens with a record without an
    // identifier, which lookups must pass over, and it holds two identifiers twice with different
    // values, so a lookup that took the last match or skipped a record without a value would give
    // the opposite answer.
    std::vector<OrganizationSetting> settings = {
        OrganizationSetting(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::string("true")),
        setting("force_ward_mesh", "false"),
        setting("force_ward_mesh", "true"),
        setting("biometrics_enabled", std::nullopt),
        setting("biometrics_enabled", "true"),
        setting("force_two_factor_auth", "1"),
        setting("device_security_posture", "yes"),
        setting("smart_access", "t"),
        setting("client_force_auto_updates", "007"),
        setting("force_always_on_vpn", "on"),
    };
    EXPECT_FALSE(isThreatBlockForcedByOrganization(settings));
    EXPECT_FALSE(isBiometricsForcedByOrganization(settings)) << "the first match has no value";
    EXPECT_TRUE(isTwoFactorAuthForced(settings));
    EXPECT_TRUE(isDeviceSecurityPostureEnabled(settings));
    EXPECT_TRUE(isSmartAccessEnabled(settings));
    EXPECT_TRUE(isClientAutoUpdateForced(settings));
    EXPECT_FALSE(isAlwaysOnVPNForcedByOrganization(settings)) << "\"on\" is not a truth word";
    EXPECT_FALSE(isThreatBlockForcedByOrganization({}));

    // This lookup has three outcomes. It gives nullopt both when no record matches, as in the long
    // list, and when the matching record has no value, so callers can tell "not set" from an
    // explicit false.
    EXPECT_EQ(clientAutoUpdatesEnabled(settings), std::nullopt);
    EXPECT_EQ(clientAutoUpdatesEnabled({setting("client_auto_updates_enabled", std::nullopt)}), std::nullopt);
    EXPECT_EQ(clientAutoUpdatesEnabled({setting("client_auto_updates_enabled", "false")}), false);
    EXPECT_EQ(clientAutoUpdatesEnabled({setting("client_auto_updates_enabled", "true")}), true);
}

// In the expected change, the first list names settings that are forced now but were not when
// acknowledged, and the second names those no longer forced. In "some on, some off", always-on VPN
// is new, while biometrics and threat block were acknowledged as on and are absent from the
// current list, so they land in the second list.
TEST(OrganizationSettingValues, PendingChange) {
    auto on = [](const char* identifier) { return setting(identifier, "true"); };
    struct Case {
        const char* name;
        std::vector<OrganizationSetting> acknowledged;
        // Having no current list yields no change, even though an acknowledged setting would
        // otherwise look lifted.
        std::optional<std::vector<OrganizationSetting>> current;
        OrganizationSettingsChange expected;
    };
    const std::vector<Case> cases = {
        {"nothing acknowledged yet",
         {},
         std::vector{on("force_always_on_vpn"), on("biometrics_enabled")},
         {{F::biometrics, F::alwaysOnVPN}, {}}},
        {"some on, some off",
         {on("force_ward_mesh"), on("biometrics_enabled")},
         std::vector{on("force_always_on_vpn")},
         {{F::alwaysOnVPN}, {F::biometrics, F::threatBlock}}},
        {"no current list", {on("force_ward_mesh")}, std::nullopt, {}},
        {"unchanged", {on("force_ward_mesh")}, std::vector{on("force_ward_mesh")}, {}},
        {"all three on",
         {},
         std::vector{on("force_ward_mesh"), on("force_always_on_vpn"), on("biometrics_enabled")},
         {{F::biometrics, F::threatBlock, F::alwaysOnVPN}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh stores for each case keep one acknowledged list from leaking into the next.
        Stores stores;
        stores.acknowledge(c.acknowledged);
        AcknowledgedOrganizationSettingsRepository acknowledged(stores.organizationSettings, stores.database);
        EXPECT_EQ(acknowledged.pendingChange(c.current), c.expected);
    }
}

// Counts requests to set the kill switch. Both methods raise the same counter, so the tests do not
// depend on which one the observer uses.
class FakeAlwaysOn : public AlwaysOnVPNConfigurationProtocol {
public:
    void setKillSwitchState() override { ++calls; }
    void setKillSwitchStateAndReport(std::function<void(bool)> answered) override {
        ++calls;
        // The answer is given before this method returns, and an empty callback is allowed.
        if (answered) answered(true);
    }
    int calls = 0;
};

class OrganizationSettingsObserverTest : public ::testing::Test {
protected:
    // The member is stored before the observer is made, so the observer starts with a signed-in
    // user. It shares its stores with the fixture, which lets a test read back what the observer
    // wrote.
    OrganizationSettingsObserverTest() {
        stores_.signIn();
        observer_ = OrganizationSettingsObserver::make(
            {std::make_shared<OrganizationSettingsRepository>(stores_.organizationSettings), acknowledged_,
             stores_.userSettings, stores_.deviceSettings, alwaysOn_});
    }

    // Stores the settings and announces them, as the refresh does.
    void change(const std::vector<OrganizationSetting>& settings) {
        // The list must be stored before the notification goes out, because the post carries just
        // a name and the observer has to find the new list in storage. The short wait lets its
        // main-queue work finish before the test checks results.
        stores_.storeSettings(settings);
        platform::NotificationCenter::defaultCenter().post(NotificationName::organizationSettingsDidChangeNotificationKey);
        settle(std::chrono::milliseconds(50));
    }
    // Compares what is stored now with what was last acknowledged, so an empty result means the
    // observer has already acknowledged the current list.
    OrganizationSettingsChange pending() {
        return acknowledged_->pendingChange(stores_.organizationSettings->organizationSettings());
    }

    // The stores come first because the members below are built from them; they are also destroyed
    // last, after the observer. The notification log exists before the constructor body runs, so
    // it is already listening when the observer is made.
    Stores stores_;
    std::shared_ptr<AcknowledgedOrganizationSettingsRepository> acknowledged_ =
        std::make_shared<AcknowledgedOrganizationSettingsRepository>(stores_.organizationSettings, stores_.database);
    std::shared_ptr<FakeAlwaysOn> alwaysOn_ = std::make_shared<FakeAlwaysOn>();
    std::shared_ptr<OrganizationSettingsObserver> observer_;
    NotificationLog posted_;
};

// Login makes the observer accept the next settings list without leaving anything pending. That
// happens once: the flag is down after the first change, and the acknowledged list equals the
// stored one.
TEST_F(OrganizationSettingsObserverTest, FirstChangeAfterSignInIsAcknowledgedSilently) {
    platform::NotificationCenter::defaultCenter().post(NotificationName::didLoginNotificationKey);
    change({setting("biometrics_enabled", "true")});
    EXPECT_FALSE(observer_->hasJustLoggedIn());
    EXPECT_TRUE(pending().isEmpty());
    EXPECT_EQ(stores_.organizationSettings->acknowledgedOrganizationSettings(),
              stores_.organizationSettings->organizationSettings());

    // With the flag used up, the new threat block setting stays pending. Biometrics is not
    // reported again, since it was acknowledged in the first step.
    change({setting("biometrics_enabled", "true"), setting("force_ward_mesh", "true")});
    EXPECT_EQ(pending(), (OrganizationSettingsChange{{F::threatBlock}, {}}));
}

TEST_F(OrganizationSettingsObserverTest, ForcedAlwaysOnIsAppliedAndLifted) {
    change({setting("force_always_on_vpn", "true")});
    EXPECT_TRUE(stores_.deviceSettings->isAlwaysOnVPNMandatory());
    EXPECT_TRUE(stores_.userSettings->autoConnectOnAppLaunchEnabled());
    EXPECT_EQ(alwaysOn_->calls, 1);
    EXPECT_EQ(posted_.count(NotificationName::alwaysOnSettingDidChange), 1u);
    EXPECT_EQ(posted_.count(NotificationName::autoConnectOnAppLaunchDidChangeKey), 1u);

    // The list differs but the forced state does not, so the counters must stay at their earlier
    // values.
    change({setting("force_always_on_vpn", "true"), setting("smart_access", "true")});
    EXPECT_EQ(alwaysOn_->calls, 1) << "settings that already agree write nothing";
    EXPECT_EQ(posted_.count(NotificationName::alwaysOnSettingDidChange), 1u);

    // Lifting the rule clears the mandatory flag and sets the kill switch again, which brings the
    // totals to two. Auto-connect is not rolled back.
    change({setting("force_always_on_vpn", "false")});
    EXPECT_FALSE(stores_.deviceSettings->isAlwaysOnVPNMandatory());
    EXPECT_TRUE(stores_.userSettings->autoConnectOnAppLaunchEnabled()) << "auto-connect at launch stays on";
    EXPECT_EQ(alwaysOn_->calls, 2);
    EXPECT_EQ(posted_.count(NotificationName::alwaysOnSettingDidChange), 2u);
}

TEST_F(OrganizationSettingsObserverTest, ForcedAlwaysOnLeavesAutoConnectWhenTheMemberChoseAlwaysOn) {
    // Set before the rule arrives, so the observer finds always-on already chosen. The rule still
    // becomes mandatory and the kill switch is still set once, but auto-connect is left off.
    stores_.deviceSettings->setEnableAlwaysOnVPN(true);
    change({setting("force_always_on_vpn", "1")});
    EXPECT_TRUE(stores_.deviceSettings->isAlwaysOnVPNMandatory());
    EXPECT_FALSE(stores_.userSettings->autoConnectOnAppLaunchEnabled());
    EXPECT_EQ(alwaysOn_->calls, 1);
}

// The announcement follows the forced state, not the list. Of the four changes, the second turns
// forcing on and the last turns it off, which gives two notifications; the first and third touch
// another setting and add none.
TEST_F(OrganizationSettingsObserverTest, ThreatBlockForceChangeIsAnnounced) {
    LogMark mark;
    change({setting("smart_access", "true")});
    EXPECT_EQ(posted_.count(NotificationName::threatBlockDidChangeKey), 0u);
    change({setting("force_ward_mesh", "true")});
    EXPECT_EQ(posted_.count(NotificationName::threatBlockDidChangeKey), 1u);
    change({setting("force_ward_mesh", "true"), setting("smart_access", "false")});
    EXPECT_EQ(posted_.count(NotificationName::threatBlockDidChangeKey), 1u);
    change({setting("force_ward_mesh", "no")});
    EXPECT_EQ(posted_.count(NotificationName::threatBlockDidChangeKey), 2u);
    // The log line is matched literally and must appear once per announcement, so a change to its
    // wording in the observer has to be made here too.
    EXPECT_EQ(occurrences(mark.since(), "[OrganizationSettingsObserver] ThreatBlock enforcment status has changed. "
                                        "Notifying observers."),
              2u);
}

} // namespace
} // namespace velmora
