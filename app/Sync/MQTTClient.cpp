#include "Sync/MQTTClient.h"

#include "API/SSLCertificateValidator.h"
#include "Core/Logger/LogFactory.h"
#include "Core/Logger/Logger.h"

#include "platform/system/Bundle.h"

#include <sstream>

namespace velmora {

namespace {

Logger& log() { return *LogFactory::sharedLogger(); }

bool isValidUTF8(const std::string& text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= n) return false;
        for (size_t k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (code < minimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

std::string describeTopics(const std::map<std::string, int>& topics) {
    std::ostringstream text;
    text << "[";
    bool first = true;
    for (const auto& [topic, qos] : topics) {
        text << (first ? "" : ", ") << "\"" << topic << "\": " << qos;
        first = false;
    }
    text << "]";
    return text.str();
}

std::string describeList(const std::vector<std::string>& topics) {
    std::string text = "[";
    for (size_t i = 0; i < topics.size(); ++i) text += (i ? ", \"" : "\"") + topics[i] + "\"";
    return text + "]";
}

} // namespace

MQTTClient::MQTTClient(std::vector<std::string> topics_, CertificateLocator locator)
    : topics(std::move(topics_)), locator_(std::move(locator)) {
    if (!locator_) locator_ = [] { return platform::Bundle::main().resource("mqtt", "der"); };
}

std::shared_ptr<MQTTClient> MQTTClient::make(std::vector<std::string> topics, CertificateLocator locator) {
    return std::shared_ptr<MQTTClient>(new MQTTClient(std::move(topics), std::move(locator)));
}

MQTTNotification MQTTClient::decodeNotification(const std::optional<std::string>& payload) {
    return MQTTNotification::decode(payload);
}

void MQTTClient::connect(const std::string& host, std::uint16_t port, const std::string& username,
                         const std::string& password, const std::string& clientID) {
    platform::MqttConnection::Settings settings;
    settings.clientID = clientID;
    settings.host = host;
    settings.port = port;
    settings.username = username;
    settings.keepAliveSeconds = 60;
    settings.cleanSession = true;

    // The handlers hold the client weakly: the connection is the client's own field.
    std::weak_ptr<MQTTClient> weak = weak_from_this();
    platform::MqttConnection::Handlers handlers;
    handlers.didConnectAck = [weak](int code) {
        if (auto self = weak.lock()) self->handleConnectAck(code);
    };
    handlers.didDisconnect = [weak](const std::optional<std::string>& error) {
        if (auto self = weak.lock()) self->handleDisconnect(error);
    };
    handlers.didSubscribe = [](const std::map<std::string, int>& topics) {
        log().info("[MQTT] didSubscribeTopics to: " + describeTopics(topics));
    };
    handlers.didUnsubscribe = [](const std::vector<std::string>& topics) {
        log().info("[MQTT] didUnsubscribeTopics to: " + describeList(topics));
    };
    handlers.didReceiveMessage = [weak](const std::string&, const std::string& payload) {
        if (auto self = weak.lock()) self->handleMessage(payload);
    };
    handlers.didChangeState = [](platform::MqttState state) {
        log().info("[MQTT] didStateChange " + platform::describe(state));
    };
    handlers.didPing = [] { log().info("[MQTT] Keep alive. Sent ping"); };
    handlers.didReceivePong = [] { log().info("[MQTT] Keep alive. Received pong"); };
    auto trustHandler = [weak](const std::string& leaf) {
        auto self = weak.lock();
        return self ? self->trust(leaf) : false;
    };

    connection = platform::MqttConnection::make(settings, password, trustHandler, handlers);
    connection->connect();
}

void MQTTClient::handleConnectAck(int returnCode) {
    switch (returnCode) {
    case 0:
        log().info("[MQTT] Did connect");
        if (didConnectCallback) didConnectCallback();
        subscribe();
        break;
    case 1: log().error("[MQTT] Connect ack error: unacceptableProtocolVersion"); break;
    case 2:
    case 3:
    case 4:
    case 5:
        log().info("[MQTT] Failed to connect");
        if (reconnectCallback) reconnectCallback();
        break;
    default: log().error("[MQTT] Connect ack error: reserved"); break;
    }
}

void MQTTClient::handleDisconnect(const std::optional<std::string>& error) {
    if (error) {
        log().info("[MQTT] didDisconnect with error: " + *error);
    } else {
        log().info("[MQTT] didDisconnect");
    }
    if (didDisconnectCallback) didDisconnectCallback(error);
}

void MQTTClient::handleMessage(const std::string& payload) {
    std::optional<std::string> text;
    if (isValidUTF8(payload)) text = payload;
    log().info("[MQTT] Did receive message " + (text ? *text : std::string("<none>")));
    std::optional<MQTTNotification> notification;
    try {
        notification = decodeNotification(text);
    } catch (const std::exception& error) {
        std::string description = error.what();
        log().info("[MQTT] Did receive error: " + description);
        if (didReceiveMessageCallback)
            didReceiveMessageCallback(std::nullopt, description.empty() ? std::nullopt : std::optional<std::string>(description));
        return;
    }
    if (didReceiveMessageCallback) didReceiveMessageCallback(notification, std::nullopt);
    sendAck(AckMessage::Topic::delivered, notification->message.data.metadata.messageID);
}

void MQTTClient::sendAck(AckMessage::Topic topic, const std::string& messageID,
                         std::optional<AckMessage::Payload::TrackType> trackType) {
    std::string payload;
    try {
        payload = AckMessage::Payload{messageID, trackType}.encode();
    } catch (const std::exception& error) {
        log().error(std::string("[MQTT] ACK Can't encode payload error: ") + error.what());
        return;
    }
    if (connection) connection->publish(AckMessage::rawValue(topic), payload, 1, false);
}

void MQTTClient::subscribe() {
    if (!topics || !connection) return;
    std::vector<std::pair<std::string, int>> pairs;
    for (const auto& topic : *topics) pairs.emplace_back(topic, 1);
    connection->subscribe(pairs);
}

bool MQTTClient::trust(const std::string& leafCertificateDER) const {
    auto path = locator_ ? locator_() : std::nullopt;
    if (!path) {
        log().info("[MQTT] Failed to get certificate's path");
        return false;
    }
    log().info("[MQTT] Validating NC server's certificate");
    return SSLCertificateValidator::validate(*path, ServerTrust::fromCertificateDER(leafCertificateDER));
}

} // namespace velmora
