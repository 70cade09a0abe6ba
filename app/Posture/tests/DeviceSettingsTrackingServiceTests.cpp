/*
 * Checks how device settings are reported to a loopback API: the whole list as one POST, and each
 * later change as a PATCH on its own path. Real settings stores feed the tracker, while small
 * fakes stand in for passcode, launch at login and the always-on condition. Starting the tracker
 * posts the list if the user is signed in and the migration flag isn't set, so stores, flag and
 * scripted answers have to be prepared before the start. Requests and log lines then show what was
 * sent and how the tracker took the answer. The encoding of settings and the rounding of
 * timestamps are tested separately, without a tracker.
 */
#include "Posture/DeviceSettingsTrackingService.h"

#include "PostureTestSupport.h"

#include "API/B2BEndpoint.h"
#include "Core/AppSettings.h"

#include "platform/concurrency/VirtualClock.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace posturetest;
using Json = nlohmann::json;
using Identifier = TrackableDeviceSettingIdentifier;

// Target of the list POST. Single updates go to this path plus "/" and the setting's name, for
// example "/v1/device-settings/threat_block".
constexpr char kListPath[] = "/v1/device-settings";

// The tracker's biometrics value follows from whether a passcode is present, so tests flip this
// flag to change what is reported.
class FakePasscode : public PasscodeStorage {
public:
    bool hasPasscode() override { return present; }
    void removePasscode() override { present = false; }
    bool present = false;
};

class FakeLocalAuthenticator : public LocalAuthenticatorProtocol {
public:
    PasscodeStorage& passcodeStorage() override { return passcode; }
    // Answers at once on the caller's thread and always refuses. The tests here don't depend on a
    // confirmation.
    void confirmConnection(const std::string&, std::function<void(bool)> completion) override { completion(false); }
    FakePasscode passcode;
};

class FakeLaunchAtLogin : public LaunchOnLoginStatusProvider {
public:
    bool isLaunchAtLoginEnabled() const override { return enabled; }
    bool enabled = false;
};

class FakeAlwaysOn : public AlwaysOnVPNConditionProvider {
public:
    bool isKillSwitchEnabled() const override { return enabled; }
    bool enabled = false;
};

// Member order matters: the app settings are built from the stores' defaults, so the stores come
// first, and the tracker comes last so that it is destroyed before everything it was given. The
// settings belong to the world rather than to the tracker, so they outlive a restart of it.
struct TrackingWorld {
    Stores stores;
    apitest::LoopbackAPI service;
    std::shared_ptr<AppSettings> appSettings = std::make_shared<AppSettings>(stores.defaults);
    std::shared_ptr<FakeLocalAuthenticator> authenticator = std::make_shared<FakeLocalAuthenticator>();
    std::shared_ptr<FakeLaunchAtLogin> launchAtLogin = std::make_shared<FakeLaunchAtLogin>();
    std::shared_ptr<FakeAlwaysOn> alwaysOn = std::make_shared<FakeAlwaysOn>();
    std::shared_ptr<DeviceSettingsTrackingService> tracker;

    TrackingWorld() {
        // The access token set here is the one the launch test expects in the Authorization
        // header. Having tokens doesn't count as being signed in: tests call signIn on the stores
        // for that.
        service.api->tokensStorage->setTokens(clientapi::Tokens(std::nullopt, "access", "renew"));
        service.service.respond("POST", kListPath, ScriptedResponse::json(200, "{}"));
        // One name for each setting the tracker can patch, so a change is accepted unless a test
        // scripts another answer for its path.
        for (const char* name : {"protocol", "auto_connect_untrusted_wifi", "auto_connect_app_launch", "auto_connect_to",
                                 "biometrics", "launch_app_at_login", "threat_block", "status_notifications",
                                 "always_on_vpn"}) {
            service.service.respond("PATCH", std::string(kListPath) + "/" + name, ScriptedResponse::json(200, "{}"));
        }
    }
    // Tokens live outside this object, so they are cleared to keep them from reaching the next
    // test.
    ~TrackingWorld() { apitest::clearTokens(); }

    // Acts as an app launch. The app settings are passed twice because they fill two of the roles
    // the tracker asks for. Without the always-on provider a null pointer goes in, and the list
    // then leaves out always_on_vpn.
    void start(bool withAlwaysOn = true) {
        tracker = DeviceSettingsTrackingService::make({service.api, appSettings, stores.session, stores.userSettings,
                                                       authenticator, launchAtLogin, appSettings,
                                                       withAlwaysOn ? alwaysOn : nullptr});
    }
    std::vector<testsupport::RecordedRequest> lists() const { return service.service.requests(kListPath); }
    size_t allRequests() const { return service.service.requestCount(); }
};

// The setting, as the list posted last carries it.
Json listed(const Json& body, const std::string& identifier) {
    for (const auto& each : body["settings"]) {
        if (each["setting_identifier"] == identifier) return each;
    }
    return Json();
}

// A setting with a device identifier encodes as the body of a single update, one without as an
// element of the list. The element leaves out the timestamp even when it has one, as the integer
// case with 5 shows, whereas the single update writes a missing timestamp as an explicit null.
TEST(TrackableDeviceSettingTest, SingleUpdatesAndListElementsHaveTheirOwnKeys) {
    const struct {
        const char* name;
        Json encoded;
        Json expected;
    } cases[] = {
        {"single string", Json(TrackableDeviceSetting<std::optional<std::string>>{"SER1", Identifier::vpnProtocol, "ferrowave", 17}),
         {{"device_identifier", "SER1"}, {"unix_updated_at", 17}, {"value", "ferrowave"}}},
        {"single without timestamp", Json(TrackableDeviceSetting<bool>{"SER1", Identifier::threatBlock, true, std::nullopt}),
         {{"device_identifier", "SER1"}, {"unix_updated_at", nullptr}, {"value", true}}},
        {"single null integer", Json(TrackableDeviceSetting<std::optional<std::int64_t>>{"SER1", Identifier::autoConnectTo, std::nullopt, 5}),
         {{"device_identifier", "SER1"}, {"unix_updated_at", 5}, {"value", nullptr}}},
        {"element integer", Json(TrackableDeviceSetting<std::optional<std::int64_t>>{std::nullopt, Identifier::autoConnectTo, 42, 5}),
         {{"setting_identifier", "auto_connect_to"}, {"value", 42}}},
        {"element boolean", Json(TrackableDeviceSetting<bool>{std::nullopt, Identifier::alwaysOnVPN, false, std::nullopt}),
         {{"setting_identifier", "always_on_vpn"}, {"value", false}}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.encoded, c.expected) << c.name;

    AllTrackableDeviceSettings all;
    all.deviceIdentifier = "SER1";
    // The three groups are filled in the opposite order to the one expected, so the output order
    // comes from the encoder and not from the order of assignment.
    all.intSettings = std::vector<TrackableDeviceSetting<std::optional<std::int64_t>>>{
        {std::nullopt, Identifier::autoConnectTo, std::nullopt, std::nullopt}};
    all.boolSettings = std::vector<TrackableDeviceSetting<bool>>{{std::nullopt, Identifier::biometrics, true, std::nullopt}};
    all.stringSettings = std::vector<TrackableDeviceSetting<std::optional<std::string>>>{
        {std::nullopt, Identifier::vpnProtocol, "auto", std::nullopt}};
    // Device identifier and timestamp stand once at the top of the list and apply to its elements,
    // which is why those leave them out.
    all.timestamp = 99;
    EXPECT_EQ(Json(all), Json::parse(R"({"device_identifier":"SER1","unix_updated_at":99,"settings":[
        {"setting_identifier":"protocol","value":"auto"},
        {"setting_identifier":"biometrics","value":true},
        {"setting_identifier":"auto_connect_to","value":null}]})"))
        << "strings, then booleans, then integers";
}

// The inputs are microseconds whose last three digits are the fraction of a millisecond:
// ...123'400 is 123.4 and gives 123, while 123.5 and 123.6 give 124. Plain truncation would turn
// the last two into 123.
TEST(DeviceSettingsTrackingServiceTest, TimestampsAreMillisecondsRoundedHalfAwayFromZero) {
    const struct {
        std::chrono::microseconds sinceEpoch;
        std::int64_t expected;
    } cases[] = {{std::chrono::microseconds(1'700'000'000'123'400), 1'700'000'000'123},
                 {std::chrono::microseconds(1'700'000'000'123'500), 1'700'000'000'124},
                 {std::chrono::microseconds(1'700'000'000'123'600), 1'700'000'000'124}};
    for (const auto& c : cases) {
        // A new scope for each case pins the wall time to that instant, so the result can be
        // compared exactly.
        platform::VirtualClock::Scope clock(platform::WallTime(c.sinceEpoch));
        EXPECT_EQ(DeviceSettingsTrackingService::currentTimestamp(), c.expected) << c.sinceEpoch.count();
    }
}

TEST(DeviceSettingsTrackingServiceTest, LaunchPostsTheFullListOnlyUntilItWasDeliveredOnce) {
    TrackingWorld world;
    world.stores.signIn();
    world.authenticator->passcode.present = true;
    world.launchAtLogin->enabled = true;
    LogMark mark;
    world.start();
    // The flag is the last visible effect of a delivered list, so once it is set the request has
    // been recorded and can be examined.
    ASSERT_TRUE(runUntil([&] { return world.appSettings->hasMigratedToDeviceSettingsTracking(); }));
    ASSERT_EQ(world.lists().size(), 1u);
    const auto request = world.lists().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Authorization").value_or(""), "Basic dG9rZW46YWNjZXNz") << "token:access";
    const auto body = Json::parse(request.body);
    EXPECT_EQ(body["device_identifier"], B2BEndpoint::deviceIdentifier());
    EXPECT_TRUE(body["unix_updated_at"].is_number_integer());
    std::vector<std::string> order;
    for (const auto& each : body["settings"]) {
        // Elements must not repeat what the list says once at its top level.
        EXPECT_FALSE(each.contains("device_identifier"));
        EXPECT_FALSE(each.contains("unix_updated_at"));
        order.push_back(each["setting_identifier"]);
    }
    // One string, then seven booleans, then one integer. The comparison also proves that each
    // setting is present exactly once, which the single lookups below don't show.
    EXPECT_EQ(order, (std::vector<std::string>{"protocol", "auto_connect_untrusted_wifi", "auto_connect_app_launch",
                                               "biometrics", "threat_block", "status_notifications", "launch_app_at_login",
                                               "always_on_vpn", "auto_connect_to"}));
    EXPECT_EQ(listed(body, "protocol")["value"], "auto") << "no preferred protocol";
    EXPECT_EQ(listed(body, "biometrics")["value"], true);
    EXPECT_EQ(listed(body, "launch_app_at_login")["value"], true);
    // Looking up "value" in a missing entry would give null too, so this check leans on the order
    // comparison above, which has already shown that auto_connect_to is listed.
    EXPECT_TRUE(listed(body, "auto_connect_to")["value"].is_null());
    const auto log = mark.since();
    EXPECT_NE(log.find("[DeviceSettingsTrackingService] Migrating to Device Settings Tracking feature."), std::string::npos);
    EXPECT_NE(log.find("[DeviceSettingsTrackingService] Did migrate to Device Settings Tracking feature."), std::string::npos);

    // The next launch finds the flag set and posts nothing.
    world.tracker.reset();
    world.start();
    settle();
    EXPECT_EQ(world.lists().size(), 1u);

    // A sign-in posts the whole list whatever the flag says.
    platform::NotificationCenter::defaultCenter().post(NotificationName::didLoginNotificationKey);
    // The count covers the whole test: the first request came from the launch, so the second must
    // come from the sign-in.
    ASSERT_TRUE(world.service.service.waitForRequests(2, std::chrono::seconds(10), std::string(kListPath)));
}

TEST(DeviceSettingsTrackingServiceTest, FailedFirstPostLeavesTheFlagSoTheNextLaunchTriesAgain) {
    TrackingWorld world;
    world.stores.signIn();
    // The rejection has to be scripted before the start, because the launch list goes out as soon
    // as the tracker exists.
    world.service.service.respond("POST", kListPath, ScriptedResponse::json(400, R"({"code":1})"));
    LogMark mark;
    world.start(false);
    ASSERT_TRUE(runUntil([&] {
        return mark.since().find("[DeviceSettingsTrackingService] Failed to migrate to Device Settings Tracking feature.") !=
               std::string::npos;
    }));
    EXPECT_NE(mark.since().find("[DeviceSettingsTrackingService] Failed to post initial settings with error: "),
              std::string::npos);
    EXPECT_FALSE(world.appSettings->hasMigratedToDeviceSettingsTracking());
    const auto body = Json::parse(world.lists().front().body);
    // The count is one string, six booleans and one integer.
    EXPECT_EQ(body["settings"].size(), 8u) << "six booleans without the always-on provider";
    EXPECT_TRUE(listed(body, "always_on_vpn").is_null());

    world.service.service.respond("POST", kListPath, ScriptedResponse::json(200, "{}"));
    world.tracker.reset();
    world.start(false);
    ASSERT_TRUE(runUntil([&] { return world.appSettings->hasMigratedToDeviceSettingsTracking(); }));
    // Two lists in total: the rejected one and the one from the second launch. The service has to
    // accept the second before the flag is set.
    EXPECT_EQ(world.lists().size(), 2u);
}

TEST(DeviceSettingsTrackingServiceTest, EachChangeIsPatchedOnItsOwnPath) {
    TrackingWorld world;
    // With the flag already set the start sends no list, so the requests counted below come from
    // the changes. The zero check confirms that starting point.
    world.appSettings->setHasMigratedToDeviceSettingsTracking(true);
    world.stores.signIn();
    world.start();
    settle();
    ASSERT_EQ(world.allRequests(), 0u);

    auto& settings = *world.stores.userSettings;
    const struct {
        const char* name;
        std::function<void()> change;
        const char* path;
        // The cases share one world and run in order. "Protocol cleared" and "gateway cleared"
        // undo the value set by an earlier case, since clearing an unset value would be no change.
        // The two clear differently: the protocol becomes the string "auto", the gateway a null.
        Json value;
    } cases[] = {
        {"protocol", [&] { settings.setPreferredProtocol(clientapi::ServerProtocol::ferrowave); }, "protocol", "ferrowave"},
        {"protocol cleared", [&] { settings.setPreferredProtocol(std::nullopt); }, "protocol", "auto"},
        {"untrusted wifi", [&] { settings.setAutoConnectOnUntrustedWifiEnabled(true); }, "auto_connect_untrusted_wifi", true},
        {"app launch", [&] { settings.setAutoConnectOnAppLaunchEnabled(true); }, "auto_connect_app_launch", true},
        {"gateway", [&] { settings.setAutoConnectOnAppLaunchBundleId(31); }, "auto_connect_to", 31},
        {"gateway cleared", [&] { settings.setAutoConnectOnAppLaunchBundleId(std::nullopt); }, "auto_connect_to", nullptr},
        {"threat block", [&] { settings.setEnableThreatBlock(true); }, "threat_block", true},
        {"biometrics",
         [&] {
             world.authenticator->passcode.present = true;
             platform::NotificationCenter::defaultCenter().post(NotificationName::biometricsDidChangeKey);
         },
         "biometrics", true},
        {"launch at login",
         [&] { platform::NotificationCenter::defaultCenter().post(NotificationName::launchAppAtLoginDidChangeKey); },
         "launch_app_at_login", false},
        {"status notifications",
         [&] {
             world.appSettings->setIsStatusNotificationsEnabled(false);
             platform::NotificationCenter::defaultCenter().post(NotificationName::statusNotificationsDidChangeKey);
         },
         "status_notifications", false},
        {"always on",
         [&] {
             world.alwaysOn->enabled = true;
             platform::NotificationCenter::defaultCenter().post(NotificationName::alwaysOnSettingDidChange);
         },
         "always_on_vpn", true},
    };
    for (const auto& c : cases) {
        const std::string path = std::string(kListPath) + "/" + c.path;
        // Some paths are used by two cases, so the wait is relative: the second protocol case
        // starts with one request on its path and waits for two.
        const auto before = world.service.service.requestCount(path);
        LogMark mark;
        c.change();
        ASSERT_TRUE(world.service.service.waitForRequests(before + 1, std::chrono::seconds(10), path)) << c.name;
        const auto request = world.service.service.requests(path).back();
        EXPECT_EQ(request.method, "PATCH") << c.name;
        const auto body = Json::parse(request.body);
        EXPECT_EQ(body["value"], c.value) << c.name;
        EXPECT_EQ(body["device_identifier"], B2BEndpoint::deviceIdentifier()) << c.name;
        EXPECT_TRUE(body["unix_updated_at"].is_number_integer()) << c.name;
        EXPECT_FALSE(body.contains("setting_identifier")) << c.name;
        // The log shows strings without quotes, while dump would add them: ferrowave rather than
        // "ferrowave". Booleans and numbers read the same either way.
        const auto valueText = c.value.is_null() ? std::string("null")
                               : c.value.is_string() ? c.value.get<std::string>()
                                                     : c.value.dump();
        // The success line follows the service's answer, so it can come after the request has been
        // recorded and has to be polled for.
        ASSERT_TRUE(runUntil([&] {
            return mark.since().find("[DeviceSettingsTrackingService] Successfully updated setting [" + std::string(c.path) +
                                     "] to [" + valueText + "].") != std::string::npos;
        })) << c.name;
    }
}

// The migration flag is unset and the tokens are in place, so a signed-in user would get a list at
// launch. What holds everything back is the missing sign-in, for the launch, for a changed setting
// and for notifications alike.
TEST(DeviceSettingsTrackingServiceTest, NothingIsSentOrLoggedWhileSignedOut) {
    TrackingWorld world;
    world.start();
    LogMark mark;
    world.stores.userSettings->setEnableThreatBlock(true);
    for (const char* name : {NotificationName::didLoginNotificationKey, NotificationName::vpnProtocolDidChangeKey,
                             NotificationName::biometricsDidChangeKey, NotificationName::alwaysOnSettingDidChange}) {
        platform::NotificationCenter::defaultCenter().post(name);
    }
    // Absence can't be waited for, so this leaves a fixed time in which an unwanted request or log
    // line could still turn up.
    settle(std::chrono::milliseconds(300));
    EXPECT_EQ(world.allRequests(), 0u);
    EXPECT_EQ(mark.since().find("[DeviceSettingsTrackingService]"), std::string::npos);
}

TEST(DeviceSettingsTrackingServiceTest, FailedUpdateIsLogged) {
    TrackingWorld world;
    world.appSettings->setHasMigratedToDeviceSettingsTracking(true);
    world.stores.signIn();
    // Replaces the accepting answer for this one path. The flag is set as well, so no launch list
    // mixes its own log lines with the failure under test.
    world.service.service.respond("PATCH", std::string(kListPath) + "/threat_block", ScriptedResponse::json(400, R"({"code":1})"));
    world.start();
    LogMark mark;
    world.stores.userSettings->setEnableThreatBlock(true);
    ASSERT_TRUE(runUntil([&] {
        return mark.since().find("[DeviceSettingsTrackingService] Failed to update setting [threat_block] with error: ") !=
               std::string::npos;
    }));
}

} // namespace
} // namespace velmora
