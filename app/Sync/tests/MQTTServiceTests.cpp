/*
 * Tests MQTTService at two levels. With a scripted data source and a virtual clock, the plain
 * tests walk the retry schedule without any network. MQTTBrokerTest then joins the service to a
 * Mosquitto broker, a loopback REST service that answers the opt-in, and an MQTTDataUpdater whose
 * callbacks record what they were asked to do. There, start() leads through opt-in, TLS and
 * subscription, and published messages come back as acknowledgements and recorded calls. Work
 * finishes asynchronously, so tests poll with runUntil for what must happen and use settle to give
 * unwanted effects time to appear.
 */
#include "SyncTestSupport.h"

#include "Core/AppSettings.h"
#include "Sync/MQTTDataSource.h"
#include "Sync/MQTTDataUpdater.h"
#include "Sync/MQTTService.h"

#include "platform/concurrency/VirtualClock.h"
#include "testsupport/MosquittoBroker.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using namespace synctest;
using testsupport::MosquittoBroker;
using testsupport::ScriptedResponse;

// Used both to script the answer and to count requests, so it has to equal the path that the data
// source posts to.
constexpr char kOptIn[] = "/v1/notifications/tokens";

// Waits at the longest end of every row.
class LongestWait final : public RandomSource {
public:
    // The largest value allowed below an exclusive bound. A bound of 0 is handled apart because
    // subtracting 1 from an unsigned 0 would wrap to the maximum.
    uint64_t uniformBelow(uint64_t upperBound) override { return upperBound ? upperBound - 1 : 0; }
};

// An opt-in that answers at once with what the test set.
class ScriptedDataSource final : public MQTTServiceDataSource {
public:
    // With hold set, the completion is kept and the call returns unanswered, which leaves the
    // service in its connecting state until the test invokes held. Without it, the default empty
    // clientID and response make the opt-in fail at once.
    void optIn(OptInCompletion completion) override {
        ++calls;
        if (hold) {
            held = std::move(completion);
            return;
        }
        completion(clientID, response);
    }
    std::atomic<int> calls{0};
    std::optional<std::string> clientID;
    std::optional<MQTTOptInResponse> response;
    bool hold = false;
    OptInCompletion held;
};

TEST(MQTTServiceTest, RetriesFollowTheTableThenCoolDownForAnHour) {
    platform::VirtualClock::Scope clock;
    auto source = std::make_shared<ScriptedDataSource>();
    auto service = MQTTService::make(source, MQTTService::eventTopics(), {}, std::make_shared<LongestWait>());
    LogMark mark;
    service->connect();
    // Checked without waiting: the opt-in is asked for inside connect(), and since the source
    // answers in the same call, the first retry is already counted on the next line.
    EXPECT_EQ(source->calls, 1);
    EXPECT_EQ(service->retrier->attempt(), 1);
    // The longest wait in seconds before each of the ten retries. Because the random source always
    // picks the upper end, these are exact times and not just limits.
    const std::vector<int> longest = {15, 30, 60, 120, 180, 180, 180, 180, 180, 180};
    for (size_t i = 0; i < longest.size(); ++i) {
        SCOPED_TRACE(i + 1);
        // Stops one second short of the wait, then adds the last second. In the first round that
        // is 14 s with calls still at 1, then 1 s more and calls reaches 2.
        clock.advance(std::chrono::seconds(longest[i] - 1));
        // The clock is virtual but the work it releases is not, so a retry that fired too early
        // needs a little real time to be seen.
        settle(50ms);
        EXPECT_EQ(source->calls, static_cast<int>(i + 1)) << "no connect before the row's wait";
        clock.advance(1s);
        ASSERT_TRUE(runUntil([&] { return source->calls == static_cast<int>(i + 2); }, 5s));
    }
    // The eleventh retry met the end of the table.
    EXPECT_EQ(service->retrier->attempt(), 11);
    EXPECT_TRUE(service->retrier->hasPendingCooldown());
    // The cooldown is split the same way: 3599 s must change nothing, and the last second
    // completes the 3600.
    clock.advance(3599s);
    settle(50ms);
    EXPECT_EQ(source->calls, 11);
    clock.advance(1s);
    ASSERT_TRUE(runUntil([&] { return source->calls == 12; }, 5s));
    EXPECT_EQ(service->retrier->attempt(), 1) << "counter reset, then the failed connect retried at attempt 1";
    auto log = mark.since();
    // One line for each opt-in: the first connect, ten retries and the connect after the cooldown
    // make 12. The table runs out only once in that time.
    EXPECT_EQ(occurrences(log, "[MQTT] OptIn failed. No credentials or UID. Retrying..."), 12u);
    EXPECT_EQ(occurrences(log, "[Retrier] Failed to retry: noMatchingAttemptRange"), 1u);
    EXPECT_EQ(occurrences(log, "[Retrier] Attempts counter will be reset after cooldown period of 3600.0 seconds"), 1u);
}

TEST(MQTTServiceTest, DisconnectStartsTheTableOverAndCancelsTheScheduledRetry) {
    platform::VirtualClock::Scope clock;
    auto source = std::make_shared<ScriptedDataSource>();
    auto service = MQTTService::make(source, MQTTService::eventTopics(), {}, std::make_shared<LongestWait>());
    service->connect();
    clock.advance(15s);
    ASSERT_TRUE(runUntil([&] { return source->calls == 2; }, 5s));
    // The first failure scheduled attempt 1, and the failure of that retry scheduled attempt 2,
    // which is still waiting when disconnect() is called.
    EXPECT_EQ(service->retrier->attempt(), 2);
    service->disconnect();
    EXPECT_EQ(service->retrier->attempt(), 0);
    // Far more than the 30 s of the second row, so the cancelled retry would have run by now.
    clock.advance(1h);
    settle(100ms);
    EXPECT_EQ(source->calls, 2) << "the retry scheduled before the disconnect never ran";
    service->reconnect();
    // The count starts from 1 again and not from 3, so a disconnect returns the schedule to its
    // shortest wait.
    EXPECT_EQ(service->retrier->attempt(), 1);
}

TEST(MQTTServiceTest, OneOptInAtATimeAndIncompleteAnswersAreRetried) {
    platform::VirtualClock::Scope clock;
    auto source = std::make_shared<ScriptedDataSource>();
    source->hold = true;
    auto service = MQTTService::make(source, MQTTService::eventTopics(), {}, std::make_shared<LongestWait>());
    service->connect();
    // The first opt-in is still unanswered, so this call must not start another one.
    service->connect();
    EXPECT_EQ(source->calls, 1);
    EXPECT_TRUE(service->isConnecting);
    LogMark mark;
    // The endpoint names a host but no port, so the answer decodes and yet isComplete() is false.
    // That is a different branch, with a different log line, from an answer with no credentials at
    // all.
    MQTTOptInResponse noPort = *clientapi::decodeJSON<MQTTOptInResponse>(
        R"({"endpoint":"mqtts://127.0.0.1","username":"u","password":"p"})");
    // Answers the opt-in that was held back. The connecting flag has to be cleared on this failure
    // path too, or later connects would be ignored.
    source->held("client", noPort);
    EXPECT_FALSE(service->isConnecting);
    EXPECT_EQ(occurrences(mark.since(), "[MQTT] OptIn failed. Incomplete credentials. Retrying..."), 1u);
    EXPECT_EQ(service->retrier->attempt(), 1);
    // Incomplete credentials must be turned down before a connection object is created.
    EXPECT_FALSE(service->client->connection);
}

// The whole road against a real broker: opt-in over REST, pinned TLS, the nine topics,
// acknowledgements, the event table, logout.
class MQTTBrokerTest : public ::testing::Test {
protected:
    void SetUp() override {
        broker.writeServerCertificateDER(folder.path() / "mqtt.der");
        // Stored before any opt-in, because the request is expected to carry this id as
        // app_user_uid.
        settings->setMqttClientId(std::string(64, 'a'));
        respondWithBroker(broker.options().password);
        source = std::make_shared<MQTTDataSource>(loopback.api, settings);
        auto pinned = folder.path() / "mqtt.der";
        // The path is looked up through a callback and not fixed at construction, so a test can
        // replace or delete the file between two connects and the next one meets the change.
        service = MQTTService::make(source, MQTTService::eventTopics(), [pinned]() -> std::optional<std::filesystem::path> {
            if (!std::filesystem::exists(pinned)) return std::nullopt;
            return pinned;
        });
        MQTTDataUpdater::Managers managers{[this] { forced.push_back("servers"); },
                                           [this] { forced.push_back("services"); },
                                           [this] { forced.push_back("settings"); },
                                           [this] { forced.push_back("threatBlock"); },
                                           [this] { forced.push_back("credentials"); },
                                           [this] { forced.push_back("dsp"); }};
        MQTTDataUpdater::Session session{[this] { return signedIn; }, [this](bool byUser) {
                                             logouts.push_back(byUser);
                                             // Ties the loop together: the updater asks for a
                                             // logout, the notification goes out, and the updater
                                             // reacts to that by disconnecting the service.
                                             platform::NotificationCenter::defaultCenter().post(NotificationName::didLogoutNotificationKey);
                                         }};
        updater = MQTTDataUpdater::make(managers, session, service);
    }
    void TearDown() override {
        // Disconnects while the fixture's members still exist, since the callbacks write to its
        // vectors, and then leaves the closing some time to finish.
        service->disconnect();
        settle(100ms);
    }

    // The password is a parameter so that a test can hand out one the broker refuses. The port is
    // read from the running broker and put into the endpoint, because the service learns the
    // address only from this answer.
    void respondWithBroker(const std::string& password) {
        loopback.service.respond("POST", kOptIn,
                                 ScriptedResponse::json(200, nlohmann::json{{"endpoint", "mqtts://127.0.0.1:" + std::to_string(broker.port())},
                                                                            {"username", broker.options().username},
                                                                            {"password", password}}
                                                                 .dump()));
    }
    bool connected() const {
        // The connection is empty until an opt-in has succeeded, so it is tested before its state
        // is read.
        return service->client->connection && service->client->connection->state() == platform::MqttState::connected;
    }
    // Connected and subscribed: a message on the last topic comes through.
    bool waitSubscribed(LogMark& mark) {
        // Searches only what was logged after the mark, so the mark must be taken before start();
        // a later one could miss the line and run into the timeout.
        return runUntil([&] { return mark.since().find("[MQTT] didSubscribeTopics to: ") != std::string::npos; }, 10s);
    }

    // Declared first because the settings file and the pinned certificate live in it: members are
    // built in this order and destroyed in reverse.
    TempFolder folder;
    apitest::LoopbackAPI loopback;
    MosquittoBroker broker;
    std::shared_ptr<AppSettings> settings =
        std::make_shared<AppSettings>(std::make_shared<platform::UserDefaults>(folder.path() / "defaults.json"));
    std::shared_ptr<MQTTDataSource> source;
    std::shared_ptr<MQTTService> service;
    std::shared_ptr<MQTTDataUpdater> updater;
    std::vector<std::string> forced;
    std::vector<bool> logouts;
    bool signedIn = true;
};

TEST_F(MQTTBrokerTest, ConnectsSubscribesAcknowledgesAndDispatches) {
    MosquittoBroker::Client checker(broker);
    // Subscribed before the updater starts, so no acknowledgement can be sent unseen.
    ASSERT_TRUE(checker.subscribe("delivered"));
    LogMark mark;
    updater->start();
    ASSERT_TRUE(waitSubscribed(mark)) << mark.since();
    auto requests = loopback.service.requests(kOptIn);
    ASSERT_EQ(requests.size(), 1u);
    auto body = nlohmann::json::parse(requests[0].body);
    EXPECT_EQ(body, (nlohmann::json{{"app_user_uid", std::string(64, 'a')}, {"platform_id", 100}}));
    // The nine topics appear in alphabetical order within one line, so a missing or additional
    // topic breaks the match.
    EXPECT_NE(mark.since().find(R"([MQTT] didSubscribeTopics to: ["dns_events": 1, "dsp_events": 1, "gateway_events": 1, "member_events": 1, "server_events": 1, "settings_events": 1, "subscription_events": 1, "team_gateway_events": 1, "team_member_events": 1])"),
              std::string::npos);
    EXPECT_NE(mark.since().find("[MQTT] Did connect to MQTT server"), std::string::npos);
    EXPECT_NE(mark.since().find("[MQTT] Validating NC server's certificate"), std::string::npos);
    EXPECT_NE(mark.since().find("[SSLValidator] Certificate validation succeeded"), std::string::npos);

    auto wrap = [](const std::string& data) { return R"({"message":{"data":)" + data + "}}"; };
    auto meta = [](const std::string& id) {
        return R"("metadata":{"acked":true,"message_id":")" + id + R"(","target_uid":"t"})";
    };
    struct Case {
        const char* topic;
        std::string payload;
        std::optional<std::string> ackID;
        std::vector<std::string> forced;
    };
    // A message is acknowledged when it decodes, not when it leads to an action: the second row
    // has no event and still gets its acknowledgement. The three rows that fail to decode get
    // none, even the one with a readable message_id. The last row sends a member event on the
    // gateway topic to show that the event type, not the topic, selects the action.
    const std::vector<Case> cases = {
        {"server_events", wrap(R"({"event":{"type":"quillon_crewvane.server.created","attributes":{}},)" + meta("id-1") + "}"), "id-1", {"servers"}},
        {"dsp_events", wrap("{" + meta("id-2") + "}"), "id-2", {}},
        {"member_events", "not json", std::nullopt, {}},
        {"member_events", R"("a bare string")", std::nullopt, {}},
        {"member_events", wrap(R"({"metadata":{"acked":0,"message_id":"id-3","target_uid":"t"}})"), std::nullopt, {}},
        {"gateway_events", wrap(R"({"event":{"type":"quillon_crewvane.member.activated","attributes":{}},)" + meta("id-4") + "}"), "id-4",
         {"servers", "services"}},
    };
    // Has a client id of its own because an MQTT broker closes the older connection when a second
    // client arrives with the same id.
    MosquittoBroker::Client publisher(broker, "velmora-publisher");
    size_t acks = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        forced.clear();
        // A new mark for each row, since the line waited for below is also logged by earlier rows.
        LogMark each;
        ASSERT_TRUE(publisher.publish(c.topic, c.payload));
        ASSERT_TRUE(runUntil([&] { return each.since().find("[MQTT] Did receive message ") != std::string::npos; }, 5s));
        if (c.ackID) {
            ++acks;
            // The checker keeps all messages it has received, so the count to wait for is
            // cumulative. It ends at 3, for id-1, id-2 and id-4.
            ASSERT_TRUE(checker.waitForMessages(acks, 5s));
            auto ack = checker.messages().back();
            EXPECT_EQ(ack.payload, R"({"message_id":")" + *c.ackID + R"("})");
            EXPECT_EQ(ack.qos, 1);
            EXPECT_FALSE(ack.retain);
        } else {
            EXPECT_NE(each.since().find("[MQTT] Did receive error: "), std::string::npos);
        }
        // Leaves time for a second acknowledgement or a late callback before the totals are
        // compared.
        settle(100ms);
        EXPECT_EQ(checker.messages().size(), acks) << "one acknowledgement per decoded message, none for the others";
        EXPECT_EQ(forced, c.forced);
    }
    apitest::expectNoSecretsInLogs({broker.options().password});
}

TEST_F(MQTTBrokerTest, LogoutWhileConnectedDisconnectsForGood) {
    platform::VirtualClock::Scope clock;
    LogMark mark;
    updater->start();
    ASSERT_TRUE(waitSubscribed(mark)) << mark.since();
    MosquittoBroker::Client publisher(broker, "velmora-publisher");
    ASSERT_TRUE(publisher.publish("member_events", R"({"message":{"data":{"event":{"type":"quillon_crewvane.member.removed","attributes":{}},"metadata":{"acked":true,"message_id":"bye","target_uid":"t"}}}})"));
    // All three conditions are needed. Before the message is handled the disconnecting flag is
    // false as well, so the recorded logout shows that the sequence began; the cleared flag and
    // the closed connection show that it ended.
    ASSERT_TRUE(runUntil([&] { return !logouts.empty() && !updater->isDisconnecting && !connected(); }, 10s)) << mark.since();
    EXPECT_EQ(logouts, std::vector<bool>{false});
    EXPECT_NE(mark.since().find("[MQTT] Disconnected from MQTT server"), std::string::npos);
    EXPECT_EQ(service->retrier->attempt(), 0);
    // Outlasts every retry wait and the cooldown, so the single opt-in request counted below can
    // only be the one from start().
    clock.advance(2h);
    settle(200ms);
    EXPECT_EQ(loopback.service.requestCount(kOptIn), 1u) << "nothing connects after a logout";
}

TEST_F(MQTTBrokerTest, RefusedBrokersAreRetried) {
    platform::VirtualClock::Scope clock;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* line;
    };
    testsupport::TestCertificates other;
    // The rows run in order and share the pinned file. The first overwrites it with the
    // certificate of another key, the second deletes it, and the third restores the right one so
    // that the password is the only thing left to be refused.
    const std::vector<Case> cases = {
        {"other key", [&] { std::ofstream(folder.path() / "mqtt.der", std::ios::binary | std::ios::trunc) << other.serverCertificateDER(); },
         "[SSLValidator] Certificate validation failed"},
        {"no pinned file", [&] { std::filesystem::remove(folder.path() / "mqtt.der"); }, "[MQTT] Failed to get certificate's path"},
        {"wrong password", [&] {
             broker.writeServerCertificateDER(folder.path() / "mqtt.der");
             respondWithBroker("wrong");
         },
         "[MQTT] Failed to connect"},
    };
    MosquittoBroker::Client checker(broker);
    ASSERT_TRUE(checker.subscribe("delivered"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cancels the retry left by the previous row and sets the counter to 0. Without it the
        // counter would already be 1 and the wait below would succeed before this row had failed.
        service->disconnect();
        c.arrange();
        LogMark mark;
        updater->start();
        ASSERT_TRUE(runUntil([&] { return service->retrier->attempt() == 1; }, 10s)) << mark.since();
        // The virtual clock is never advanced here, so the scheduled retry cannot run. A counter
        // above 1 would mean that a single failure had been reported twice, for instance as a
        // failed connect and again as a disconnection.
        settle(200ms);
        EXPECT_EQ(service->retrier->attempt(), 1) << "one retry per failure";
        auto log = mark.since();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(log.find("[MQTT] Did connect"), std::string::npos);
        EXPECT_EQ(log.find("didSubscribeTopics"), std::string::npos);
        EXPECT_FALSE(connected());
        // The two certificate rows must also report a disconnection with an error. The password
        // row is recognised by its failed-connect line alone.
        if (std::string(c.name) != "wrong password") {
            EXPECT_NE(log.find("[MQTT] Disconnected from MQTT server with error: "), std::string::npos);
        }
    }
    // No connection was accepted in any row, so nothing may have been acknowledged.
    EXPECT_TRUE(checker.messages().empty());
    apitest::expectNoSecretsInLogs({broker.options().password});
}

TEST_F(MQTTBrokerTest, BrokerGoingAwayIsRetried) {
    LogMark mark;
    updater->start();
    ASSERT_TRUE(waitSubscribed(mark)) << mark.since();
    // Takes the broker away from a live subscription. No logout asked for this, so the updater
    // must treat it as a lost connection. Real time is enough here, because the counter rises when
    // the retry is scheduled and not when it runs.
    broker.stop();
    ASSERT_TRUE(runUntil([&] { return service->retrier->attempt() == 1; }, 10s)) << mark.since();
    EXPECT_NE(mark.since().find("[MQTT] Disconnected from MQTT server with error: "), std::string::npos);
}

} // namespace
} // namespace velmora
