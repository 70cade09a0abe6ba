/*
 * Drives MQTTDataUpdater without a broker: the tests hand it decoded messages, post session
 * notifications or report a disconnection, then look at what it set off. The manager and session
 * callbacks only append to vectors, so an action shows up as an entry that can be compared. The
 * MQTTService underneath is a real one, but its data source answers an opt-in with nothing, which
 * turns a connect into a scheduled retry. Time is virtual, so such a retry can run only after a
 * test advances the clock.
 */
#include "SyncTestSupport.h"

#include "Sync/MQTTDataUpdater.h"

#include "platform/concurrency/VirtualClock.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using namespace synctest;
namespace N = NotificationName;

class CountingDataSource final : public MQTTServiceDataSource {
public:
    // Completes inside the call with neither a client id nor a response, so the service takes its
    // failure path at once. The counter therefore equals the number of connects that got as far as
    // the opt-in.
    void optIn(OptInCompletion completion) override {
        ++calls;
        completion(std::nullopt, std::nullopt);
    }
    std::atomic<int> calls{0};
};

class MQTTDataUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The callbacks are matched to the members by position and all have the same shape, so
        // swapping two would still compile and only show up as wrong names in forced.
        MQTTDataUpdater::Managers managers{[this] { forced.push_back("servers"); },
                                           [this] { forced.push_back("services"); },
                                           [this] { forced.push_back("settings"); },
                                           [this] { forced.push_back("threatBlock"); },
                                           [this] { forced.push_back("credentials"); },
                                           [this] { forced.push_back("dsp"); }};
        MQTTDataUpdater::Session session{[this] { return signedIn; }, [this](bool byUser) { logouts.push_back(byUser); }};
        service = MQTTService::make(source, MQTTService::eventTopics());
        updater = MQTTDataUpdater::make(managers, session, service);
    }

    // Both arguments are pasted in unescaped: type lands between quotes, while attributes must
    // already be a JSON value. The metadata block is always supplied because decoding throws
    // without it.
    static std::optional<MQTTNotification> message(const std::string& type, const std::string& attributes = "{}") {
        return MQTTNotification::decode(R"({"message":{"data":{"event":{"type":")" + type + R"(","attributes":)" + attributes +
                                        R"(},"metadata":{"acked":true,"message_id":"m","target_uid":"t"}}}})");
    }

    // Declared first so that it is built before the service and the updater and destroyed after
    // them; their timers then live entirely in virtual time.
    platform::VirtualClock::Scope clock;
    std::shared_ptr<CountingDataSource> source = std::make_shared<CountingDataSource>();
    std::shared_ptr<MQTTService> service;
    std::shared_ptr<MQTTDataUpdater> updater;
    std::vector<std::string> forced;
    std::vector<bool> logouts;
    // The session callback reads this at the moment it is asked, so a test can sign the member in
    // or out halfway through.
    bool signedIn = true;
};

TEST_F(MQTTDataUpdaterTest, EveryEventTypeRunsItsAction) {
    const std::string p = "quillon_crewvane.";
    struct Case {
        std::string type;
        std::vector<std::string> forced;
        bool logout = false;
        std::string posted;
    };
    std::vector<Case> cases;
    for (const char* servers : {"gateway.created", "gateway.removed", "gateway.updated", "server.activated", "server.created",
                                "server.gateway_attached", "server.gateway_detached", "server.removed", "server.updated",
                                "team.gateway_attached", "team.gateway_detached", "team.member_attached", "team.member_detached"})
        cases.push_back({p + servers, {"servers"}, false, ""});
    for (const char* services : {"subscription.created", "subscription.renewed", "subscription.updated"})
        cases.push_back({p + services, {"services"}, false, ""});
    cases.push_back({p + "setting.saved", {"settings"}, false, ""});
    for (const char* logout : {"member.suspended", "member.removed", "member.deactivated", "member.logout"})
        cases.push_back({p + logout, {}, true, ""});
    cases.push_back({p + "member.activated", {"servers", "services"}, false, ""});
    cases.push_back({p + "dns_server.updated", {"threatBlock"}, false, ""});
    cases.push_back({p + "member.service_credentials_changed", {"credentials"}, false, ""});
    cases.push_back({p + "device_security_posture.rules.updated", {"dsp"}, false, ""});
    cases.push_back({p + "device_security_posture.device.confirmed", {}, false, N::dspDeviceConfirmedKey});
    // 13 server events, 3 service events, 1 setting, 4 logouts and 5 single rows make 26. The
    // check sits before the negative rows, so a row lost from the lists above is noticed.
    ASSERT_EQ(cases.size(), 26u);
    // Other letter case, no prefix, unknown: nothing.
    cases.push_back({"Quillon_crewvane.server.created", {}, false, ""});
    cases.push_back({p + "SERVER.CREATED", {}, false, ""});
    cases.push_back({"server.created", {}, false, ""});
    // The trailing space matters: it shows that the type is compared exactly and not trimmed.
    cases.push_back({p + "server.created ", {}, false, ""});
    cases.push_back({p + "unknown", {}, false, ""});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // These vectors belong to the fixture and would carry entries over from the previous row;
        // the notification log is new for each row.
        forced.clear();
        logouts.clear();
        NotificationLog posted;
        updater->handleMessage(message(c.type), std::nullopt);
        // Compared before anything is allowed to settle, so the refresh callbacks have to run
        // inside handleMessage. Only the logout is put off.
        EXPECT_EQ(forced, c.forced);
        EXPECT_TRUE(logouts.empty()) << "the logout waits for the main queue";
        settle(20ms);
        // The recorded false is the byUser argument: a logout caused by a message must not count
        // as the member's own.
        EXPECT_EQ(logouts, c.logout ? std::vector<bool>{false} : std::vector<bool>{});
        EXPECT_EQ(posted.count(N::dspDeviceConfirmedKey), c.posted.empty() ? 0u : 1u);
        // Holds for setting.saved too, because its attributes are empty here and the notification
        // depends on them.
        EXPECT_EQ(posted.count(N::didDisableDSPKey), 0u);
    }
}

TEST_F(MQTTDataUpdaterTest, SettingSavedPostsDisableOnlyForAJSONFalse) {
    // Both the identifier and the value must match in kind as well as content. The number 0 and
    // the string "false" are not a JSON false, and a numeric identifier must neither match nor
    // throw.
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"({"identifier":"device_security_posture","value":false})", true},
        {R"({"identifier":"device_security_posture","value":true})", false},
        {R"({"identifier":"device_security_posture","value":0})", false},
        {R"({"identifier":"device_security_posture","value":"false"})", false},
        {R"({"identifier":"device_security_posture"})", false},
        {R"({"identifier":"other","value":false})", false},
        {R"({"identifier":1,"value":false})", false},
        {R"({})", false},
    };
    for (const auto& [attributes, posts] : cases) {
        SCOPED_TRACE(attributes);
        forced.clear();
        NotificationLog posted;
        updater->handleMessage(message("quillon_crewvane.setting.saved", attributes), std::nullopt);
        // The settings are refreshed whatever the attributes say; only the extra notification is
        // conditional.
        EXPECT_EQ(forced, std::vector<std::string>{"settings"});
        EXPECT_EQ(posted.count(N::didDisableDSPKey), posts ? 1u : 0u);
    }
}

TEST_F(MQTTDataUpdaterTest, MessagesWithoutEventOrWithAnErrorDoNothing) {
    LogMark mark;
    // An event is optional, so this decodes without error and reaches the updater as a message
    // that has no type to act on.
    updater->handleMessage(MQTTNotification::decode(R"({"message":{"data":{"metadata":{"acked":true,"message_id":"m","target_uid":"t"}}}})"),
                           std::nullopt);
    updater->handleMessage(std::nullopt, std::string("broken"));
    settle(20ms);
    EXPECT_TRUE(forced.empty());
    EXPECT_TRUE(logouts.empty());
    auto log = mark.since();
    EXPECT_NE(log.find("[MQTT] Did receive MQTT notification nil"), std::string::npos);
    EXPECT_NE(log.find("[MQTT] Did receive MQTT notification with error: broken"), std::string::npos);
}

TEST_F(MQTTDataUpdaterTest, StartNeedsAStoredMemberAndLogoutStopsEveryRetry) {
    signedIn = false;
    updater->start();
    EXPECT_EQ(source->calls, 0);
    // Signing in is announced while no member is stored, so the updater has to ask the session
    // again instead of relying on the notification alone.
    platform::NotificationCenter::defaultCenter().post(N::didAuthenticateNotificationKey);
    settle(20ms);
    EXPECT_EQ(source->calls, 0);

    signedIn = true;
    platform::NotificationCenter::defaultCenter().post(N::didAuthenticateNotificationKey);
    ASSERT_TRUE(runUntil([&] { return source->calls == 1; }, 5s));
    EXPECT_EQ(service->retrier->attempt(), 1) << "the failed opt-in scheduled a retry";
    // Logged out before any connection: the scheduled retry must not run.
    platform::NotificationCenter::defaultCenter().post(N::didLogoutNotificationKey);
    settle(20ms);
    // There was no connection to close, so no disconnect callback would come to clear the flag.
    // Left set, it would make the next lost connection look requested and suppress its retry.
    EXPECT_FALSE(updater->isDisconnecting);
    EXPECT_EQ(service->retrier->attempt(), 0);
    // Two hours is longer than any wait in the retry table and also longer than the one-hour
    // cooldown, so a surviving timer would have fired.
    clock.advance(2h);
    settle(100ms);
    EXPECT_EQ(source->calls, 1);

    // An unrequested disconnection retries; one asked for by a logout does not.
    updater->handleDisconnect(std::string("lost"));
    EXPECT_EQ(service->retrier->attempt(), 1);
    // Puts the attempt counter back to 0, so that the check after the requested disconnection can
    // tell whether a new retry was scheduled.
    service->disconnect();
    updater->isDisconnecting = true;
    updater->handleDisconnect(std::nullopt);
    EXPECT_FALSE(updater->isDisconnecting);
    EXPECT_EQ(service->retrier->attempt(), 0);
}

} // namespace
} // namespace velmora
