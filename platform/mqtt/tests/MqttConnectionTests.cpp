/*
 * Runs MqttConnection against a real Mosquitto broker on the loopback address and checks what its
 * handlers report. A Recorder collects the handler calls while the test runs the main queue until
 * a condition holds or time runs out, so nothing arrives unless the test is waiting. The cases
 * cover a full session, an untrusted certificate, a wrong password, a broker that stops and a port
 * where nobody listens.
 */
#include "platform/mqtt/MqttConnection.h"
#include "testsupport/MainQueueWait.h"
#include "platform/concurrency/RunLoop.h"

#include "testsupport/MosquittoBroker.h"

#include <gtest/gtest.h>

#include <chrono>

namespace platform {
namespace {

using namespace std::chrono_literals;
using testsupport::MosquittoBroker;

// Every event of one connection, in arrival order, recorded on the main queue.
struct Recorder {
    std::vector<std::string> events;
    std::vector<int> connacks;
    // An empty optional stands for a disconnection that was asked for, a text for one caused by an
    // error.
    std::vector<std::optional<std::string>> disconnects;
    std::vector<std::map<std::string, int>> subscriptions;
    std::vector<std::pair<std::string, std::string>> messages;

    // The handlers keep a pointer to this Recorder, so it must outlive their delivery. The tests
    // declare it before the connection, which is therefore destroyed first.
    MqttConnection::Handlers handlers() {
        MqttConnection::Handlers h;
        h.didConnectAck = [this](int code) { connacks.push_back(code); events.push_back("connack " + std::to_string(code)); };
        h.didDisconnect = [this](const std::optional<std::string>& error) {
            disconnects.push_back(error);
            events.push_back(error ? "disconnect error" : "disconnect");
        };
        // Subscriptions and messages go only into their own lists, so events holds just states,
        // acknowledgements and disconnections.
        h.didSubscribe = [this](const std::map<std::string, int>& topics) { subscriptions.push_back(topics); };
        h.didReceiveMessage = [this](const std::string& topic, const std::string& payload) { messages.emplace_back(topic, payload); };
        h.didChangeState = [this](MqttState state) { events.push_back("state " + describe(state)); };
        return h;
    }
};

std::shared_ptr<MqttConnection> makeConnection(const MosquittoBroker& broker, Recorder& recorder, const std::string& password,
                                               const std::string& pinnedDER) {
    MqttConnection::Settings settings;
    settings.clientID = "velmora-platform-test";
    settings.host = "127.0.0.1";
    settings.port = static_cast<std::uint16_t>(broker.port());
    settings.username = broker.options().username;
    // The trust handler accepts exactly one certificate, compared byte for byte in DER form.
    // Passing another one makes the handshake fail.
    return MqttConnection::make(
        settings, password, [pinnedDER](const std::string& leaf) { return leaf == pinnedDER; }, recorder.handlers());
}

TEST(MqttConnectionTest, PinnedBrokerConnectsSubscribesDeliversAndDisconnectsOnRequest) {
    MosquittoBroker broker;
    Recorder recorder;
    auto connection = makeConnection(broker, recorder, broker.options().password, broker.certificates()->serverCertificateDER());
    ASSERT_TRUE(connection->connect());
    // A disconnection also ends the wait, so a failed connect shows at once with the broker's log
    // instead of using up the ten seconds.
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return !recorder.connacks.empty() || !recorder.disconnects.empty(); }, 10s))
        << broker.log();
    ASSERT_EQ(recorder.connacks, std::vector<int>{0}) << broker.log();
    EXPECT_EQ(connection->state(), MqttState::connected);
    ASSERT_TRUE(connection->subscribe({{"a_events", 1}, {"b_events", 1}, {"c_events", 0}}));
    // Three topics with two QoS levels make two SUBSCRIBE packets, hence two reports, which are
    // merged below before the comparison.
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return recorder.subscriptions.size() == 2; }, 5s));
    std::map<std::string, int> granted;
    for (const auto& each : recorder.subscriptions) granted.insert(each.begin(), each.end());
    EXPECT_EQ(granted, (std::map<std::string, int>{{"a_events", 1}, {"b_events", 1}, {"c_events", 0}}));

    MosquittoBroker::Client client(broker);
    // This client must be subscribed before the connection publishes, or the unretained message
    // would pass it by.
    ASSERT_TRUE(client.subscribe("delivered"));
    ASSERT_TRUE(client.publish("b_events", "hello"));
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return !recorder.messages.empty(); }, 5s));
    EXPECT_EQ(recorder.messages[0], std::make_pair(std::string("b_events"), std::string("hello")));
    ASSERT_TRUE(connection->publish("delivered", "ack", 1, false));
    ASSERT_TRUE(client.waitForMessages(1, 5s));
    EXPECT_EQ(client.messages()[0].payload, "ack");
    // QoS 1 has to survive both legs, from the connection to the broker and from the broker to
    // this client.
    EXPECT_EQ(client.messages()[0].qos, 1);
    EXPECT_FALSE(client.messages()[0].retain);

    connection->disconnect();
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return !recorder.disconnects.empty(); }, 5s));
    EXPECT_EQ(recorder.disconnects, std::vector<std::optional<std::string>>{std::nullopt});
    EXPECT_EQ(connection->state(), MqttState::disconnected);
    EXPECT_EQ(recorder.events.front(), "state connecting");
    // The whole order is connecting, connected, connack 0, disconnected, disconnect: the state
    // changes before didDisconnect is called.
    EXPECT_EQ(recorder.events.back(), "disconnect");
}

TEST(MqttConnectionTest, FailuresEndInOneReport) {
    MosquittoBroker broker;
    testsupport::TestCertificates other;
    struct Case {
        const char* name;
        std::string password;
        std::string pinned;
        std::optional<int> connack;  // a refused CONNACK; else a disconnection with an error
    };
    // With the other key the handshake fails, so no CONNACK arrives and the end is a disconnection
    // with an error. With the wrong password TLS succeeds and the broker answers with code 5, not
    // authorised, so the end is reported through didConnectAck alone.
    const std::vector<Case> cases = {
        {"other key", broker.options().password, other.serverCertificateDER(), std::nullopt},
        {"wrong password", "wrong", broker.certificates()->serverCertificateDER(), 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        auto connection = makeConnection(broker, recorder, c.password, c.pinned);
        ASSERT_TRUE(connection->connect());
        // Waits for the state rather than for a disconnection, because the refused case never
        // calls didDisconnect.
        ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return !recorder.events.empty() && recorder.events.back() != "state connecting" &&
                                                   connection->state() == MqttState::disconnected; }, 10s));
        // Leaves time for a surplus report to arrive; without it the checks for exactly one could
        // pass too early.
        RunLoop::runFor(200ms);
        if (c.connack) {
            EXPECT_EQ(recorder.connacks, std::vector<int>{*c.connack});
            EXPECT_TRUE(recorder.disconnects.empty());
        } else {
            EXPECT_TRUE(recorder.connacks.empty());
            ASSERT_EQ(recorder.disconnects.size(), 1u);
            EXPECT_TRUE(recorder.disconnects[0].has_value());
        }
    }
}

TEST(MqttConnectionTest, BrokerGoingAwayIsADisconnectionWithAnError) {
    MosquittoBroker broker;
    Recorder recorder;
    auto connection = makeConnection(broker, recorder, broker.options().password, broker.certificates()->serverCertificateDER());
    ASSERT_TRUE(connection->connect());
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return !recorder.connacks.empty(); }, 10s));
    // Nobody called disconnect(), so the lost connection must carry an error.
    broker.stop();
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return !recorder.disconnects.empty(); }, 10s));
    ASSERT_EQ(recorder.disconnects.size(), 1u);
    EXPECT_TRUE(recorder.disconnects[0].has_value());
    EXPECT_EQ(connection->state(), MqttState::disconnected);
}

TEST(MqttConnectionTest, NothingListeningIsADisconnectionWithAnError) {
    int port = 0;
    {
        // Starts a broker only to learn a port, then destroys it, so that nothing should be
        // listening there when the connection tries.
        MosquittoBroker broker;
        port = broker.port();
    }
    Recorder recorder;
    MqttConnection::Settings settings;
    settings.clientID = "c";
    settings.host = "127.0.0.1";
    settings.port = static_cast<std::uint16_t>(port);
    // The empty trust handler plays no part here: without a TCP connection no certificate is ever
    // presented.
    auto connection = MqttConnection::make(settings, std::nullopt, {}, recorder.handlers());
    // True only says that the attempt has started; the refused port shows up later as a
    // disconnection.
    ASSERT_TRUE(connection->connect());
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return !recorder.disconnects.empty(); }, 10s));
    EXPECT_TRUE(recorder.disconnects[0].has_value());
    // An object whose session has ended can't be connected again.
    EXPECT_FALSE(connection->connect());
}

} // namespace
} // namespace platform
