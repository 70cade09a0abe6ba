/*
 * Runs the cycle that keeps the broker connection up. connect() asks the data source for
 * credentials, optInDidEnd() checks them and passes them to the client, and failures go to the
 * retrier, whose timer calls connect() again. isConnecting covers only the opt-in, not the
 * client's own connecting that follows it.
 */
#include "Sync/MQTTService.h"

#include "Core/Logger/LogFactory.h"
#include "Core/Logger/Logger.h"

#include "platform/concurrency/DispatchQueue.h"

namespace velmora {

namespace {
Logger& log() { return *LogFactory::sharedLogger(); }
} // namespace

// make() takes its topics as an argument, so this list takes effect only when a caller passes it.
std::vector<std::string> MQTTService::eventTopics() {
    return {"gateway_events",     "server_events",   "team_gateway_events", "subscription_events", "member_events",
            "team_member_events", "settings_events", "dns_events",          "dsp_events"};
}

MQTTService::MQTTService(std::shared_ptr<MQTTServiceDataSource> dataSource_, std::vector<std::string> topics,
                         MQTTClient::CertificateLocator locator, std::shared_ptr<RandomSource> random)
    : dataSource(std::move(dataSource_)),
      client(MQTTClient::make(std::move(topics), std::move(locator))),
      random_(std::move(random)) {}

// The retrier's closure needs weak_from_this(), which works only once a shared_ptr owns the
// service, so the retrier is made here and not in the constructor.
std::shared_ptr<MQTTService> MQTTService::make(std::shared_ptr<MQTTServiceDataSource> dataSource, std::vector<std::string> topics,
                                               MQTTClient::CertificateLocator locator, std::shared_ptr<RandomSource> random) {
    std::shared_ptr<MQTTService> service(new MQTTService(std::move(dataSource), std::move(topics), std::move(locator), std::move(random)));
    service->makeRetrier();
    return service;
}

void MQTTService::makeRetrier() {
    std::weak_ptr<MQTTService> weak = weak_from_this();
    auto policy = std::make_shared<RetryPolicy>(RetryPolicy::pushMessageServiceTable(), random_);
    retrier = Retrier::make(policy, RetryPolicy::pushMessageServiceCooldownPeriod, [weak] {
        // The timer fires on a global queue; the connection lives on the main queue.
        platform::DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) self->connect();
        });
    });
}

void MQTTService::connect() {
    if (isConnecting) return;
    // Set before optIn(), which may complete inside the call: without a stored identifier,
    // optInDidEnd() clears the flag before optIn() returns. Set afterwards, it would stay true and
    // block later calls.
    isConnecting = true;
    log().info("[MQTT] Trying to connect...");
    std::weak_ptr<MQTTService> weak = weak_from_this();
    dataSource->optIn([weak](const std::optional<std::string>& clientID, const std::optional<MQTTOptInResponse>& response) {
        if (auto self = weak.lock()) self->optInDidEnd(clientID, response);
    });
}

void MQTTService::optInDidEnd(const std::optional<std::string>& clientID, const std::optional<MQTTOptInResponse>& response) {
    isConnecting = false;
    if (!response || !clientID) {
        log().info("[MQTT] OptIn failed. No credentials or UID. Retrying...");
        if (retrier) retrier->retry();
        return;
    }
    if (!response->isComplete()) {
        log().info("[MQTT] OptIn failed. Incomplete credentials. Retrying...");
        if (retrier) retrier->retry();
        return;
    }
    std::weak_ptr<MQTTService> weak = weak_from_this();
    // didConnect is looked up when the client connects. The two callbacks below are handed over as
    // they stand now, so they must be set before the opt-in ends.
    client->didConnectCallback = [weak] {
        auto self = weak.lock();
        if (self && self->didConnect) self->didConnect();
    };
    client->didDisconnectCallback = didDisconnect;
    client->didReceiveMessageCallback = didReceiveMessage;
    client->reconnectCallback = [weak] {
        if (auto self = weak.lock()) self->reconnect();
    };
    client->connect(*response->host, *response->port, *response->username, *response->password, *clientID);
}

void MQTTService::disconnect() {
    log().info("[MQTT] Disconnecting...");
    // Reset here too, so that a scheduled retry does not reopen the connection being closed.
    if (retrier) retrier->reset();
    if (client && client->connection) client->connection->disconnect();
}

void MQTTService::reconnect() {
    log().info("[MQTT] Reconnect");
    if (retrier) retrier->retry();
}

} // namespace velmora
