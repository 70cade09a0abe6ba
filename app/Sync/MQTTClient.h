#pragma once

#include "Sync/AckMessage.h"
#include "Sync/MQTTNotification.h"

#include "platform/mqtt/MqttConnection.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// One push connection at a time: its settings, its handlers, the pinned-key trust check
// and the acknowledgements. Everything but the trust check runs on the main queue.
class MQTTClient : public std::enable_shared_from_this<MQTTClient> {
public:
    using MessageCallback =
        std::function<void(const std::optional<MQTTNotification>&, const std::optional<std::string>& errorDescription)>;
    using DisconnectCallback = std::function<void(const std::optional<std::string>& error)>;
    // Where the broker's certificate ("mqtt.der") is; none when the file is missing.
    using CertificateLocator = std::function<std::optional<std::filesystem::path>()>;

    // The certificate comes from the main bundle unless a locator is given.
    static std::shared_ptr<MQTTClient> make(std::vector<std::string> topics, CertificateLocator locator = {});

    std::optional<std::vector<std::string>> topics;
    std::shared_ptr<platform::MqttConnection> connection;
    MessageCallback didReceiveMessageCallback;
    std::function<void()> didConnectCallback;
    std::function<void()> reconnectCallback;
    DisconnectCallback didDisconnectCallback;

    // Replaces the connection with a new one and starts connecting. The password goes to
    // the connection only.
    void connect(const std::string& host, std::uint16_t port, const std::string& username, const std::string& password,
                 const std::string& clientID);
    void sendAck(AckMessage::Topic topic, const std::string& messageID,
                 std::optional<AckMessage::Payload::TrackType> trackType = std::nullopt);
    void subscribe();

    static MQTTNotification decodeNotification(const std::optional<std::string>& payload);

    // The connection's events (main queue).
    void handleConnectAck(int returnCode);
    void handleDisconnect(const std::optional<std::string>& error);
    void handleMessage(const std::string& payload);
    // Network thread: true exactly when the leaf's public key is the bundled certificate's.
    bool trust(const std::string& leafCertificateDER) const;

private:
    MQTTClient(std::vector<std::string> topics, CertificateLocator locator);

    CertificateLocator locator_;
};

} // namespace velmora
