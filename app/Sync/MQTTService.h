#pragma once

#include "Sync/MQTTClient.h"
#include "Sync/MQTTDataSource.h"
#include "VPN/Retrier.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The push connection's life: opt-in, connect, disconnect and retries on a fixed table
// with an hour's cool-down. Lives on the main queue: connect(), `isConnecting` and the
// client's connection are touched there only; the retry timer hops there before it
// connects.
class MQTTService : public std::enable_shared_from_this<MQTTService> {
public:
    using MessageCallback = MQTTClient::MessageCallback;
    using DisconnectCallback = MQTTClient::DisconnectCallback;

    // The nine event topics, in the order they are subscribed.
    static std::vector<std::string> eventTopics();

    static std::shared_ptr<MQTTService> make(std::shared_ptr<MQTTServiceDataSource> dataSource, std::vector<std::string> topics,
                                             MQTTClient::CertificateLocator locator = {},
                                             std::shared_ptr<RandomSource> random = RandomSource::system());

    const std::shared_ptr<MQTTServiceDataSource> dataSource;
    std::shared_ptr<MQTTClient> client;
    std::shared_ptr<Retrier> retrier;
    bool isConnecting = false;
    MessageCallback didReceiveMessage;
    std::function<void()> didConnect;
    DisconnectCallback didDisconnect;

    void makeRetrier();
    void connect();
    // Stops the connection and resets the retrier, which also cancels a retry already
    // scheduled: after a logout nothing reconnects.
    void disconnect();
    void reconnect();

private:
    MQTTService(std::shared_ptr<MQTTServiceDataSource> dataSource, std::vector<std::string> topics,
                MQTTClient::CertificateLocator locator, std::shared_ptr<RandomSource> random);
    void optInDidEnd(const std::optional<std::string>& clientID, const std::optional<MQTTOptInResponse>& response);

    std::shared_ptr<RandomSource> random_;
};

} // namespace velmora
