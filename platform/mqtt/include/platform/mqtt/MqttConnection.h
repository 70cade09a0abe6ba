#pragma once

#include "platform/concurrency/DispatchQueue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

enum class MqttState { disconnected, connecting, connected };
std::string describe(MqttState state);

// One MQTT 3.1.1 connection over TLS (libmosquitto), used once: connect(), then events
// until the one disconnection report. Nothing reconnects by itself; a new attempt is a
// new object.
//
// TLS runs on an SSL_CTX of our own, given to libmosquitto alone (no default options, no
// CA files): the peer's certificate is judged by the trust handler only, which receives
// the leaf certificate (DER) and answers true to go on. It runs on the connection's
// network thread, inside the handshake; a handler that is missing answers false.
//
// The network loop runs on a thread of ours. Every event goes to the event queue (the
// main queue unless told), in order: state changes, CONNACK codes, SUBACKs (accepted
// topics with their granted QoS; 0x80 refusals left out), UNSUBACKs, messages, pings sent
// and pongs received, and one disconnection report:
// - after disconnect(): no error;
// - after the broker refused the CONNACK: none (the refusal already told it);
// - otherwise (lost, never connected, refused peer key, no CONNACK within the connect
//   time limit): an error text.
// Events of a connection that has been released are dropped.
class MqttConnection : public std::enable_shared_from_this<MqttConnection> {
public:
    struct Settings {
        std::string clientID;
        std::string host;
        std::uint16_t port = 0;
        std::optional<std::string> username;
        int keepAliveSeconds = 60;
        bool cleanSession = true;
        // A connection with no CONNACK by then ends with an error.
        std::chrono::milliseconds connectTimeLimit{30000};
    };

    struct Handlers {
        std::function<void(int returnCode)> didConnectAck;
        std::function<void(const std::optional<std::string>& error)> didDisconnect;
        std::function<void(const std::map<std::string, int>& acceptedTopics)> didSubscribe;
        std::function<void(const std::vector<std::string>& topics)> didUnsubscribe;
        std::function<void(const std::string& topic, const std::string& payload)> didReceiveMessage;
        std::function<void(MqttState)> didChangeState;
        std::function<void()> didPing;
        std::function<void()> didReceivePong;
    };

    using TrustHandler = std::function<bool(const std::string& leafCertificateDER)>;

    // The password goes to libmosquitto only; this object keeps no copy.
    static std::shared_ptr<MqttConnection> make(Settings settings, std::optional<std::string> password,
                                                TrustHandler trust, Handlers handlers,
                                                QueuePtr eventQueue = DispatchQueue::main());
    ~MqttConnection();
    MqttConnection(const MqttConnection&) = delete;
    MqttConnection& operator=(const MqttConnection&) = delete;

    // Starts connecting on the network thread; false when it cannot start (already used,
    // the library refused the settings). A start that fails is still reported as a
    // disconnection with an error.
    bool connect();
    // Sends DISCONNECT when connected and ends the network loop.
    void disconnect();
    // One SUBSCRIBE per distinct QoS (one in all when they agree). False when not connected.
    bool subscribe(const std::vector<std::pair<std::string, int>>& topics);
    bool unsubscribe(const std::vector<std::string>& topics);
    bool publish(const std::string& topic, const std::string& payload, int qos, bool retain);
    MqttState state() const { return state_.load(); }
    const Settings& settings() const { return settings_; }

    // The network thread's side; internal.
    struct Loop;

private:
    MqttConnection(Settings settings, QueuePtr queue, Handlers handlers);
    void post(std::function<void(MqttConnection&)> event);

    const Settings settings_;
    const QueuePtr queue_;
    const Handlers handlers_;
    std::atomic<MqttState> state_{MqttState::disconnected};
    std::shared_ptr<Loop> loop_;
    bool started_ = false;
};

} // namespace platform
