#pragma once

#include "Sync/MQTTOptInResponse.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

class API;
class AppSettingsStorable;

// Where the push connection gets its client identifier and broker access.
class MQTTServiceDataSource {
public:
    using OptInCompletion = std::function<void(const std::optional<std::string>& clientID,
                                               const std::optional<MQTTOptInResponse>& response)>;
    virtual ~MQTTServiceDataSource() = default;
    // The completion runs on the main queue, or at once when no client identifier is stored.
    virtual void optIn(OptInCompletion completion) = 0;
};

// The client identifier from the settings ("mqttClientId") and the opt-in through the
// API's main REST manager. The reply body is never logged: it holds the broker password.
class MQTTDataSource final : public MQTTServiceDataSource {
public:
    MQTTDataSource(std::shared_ptr<API> api, std::shared_ptr<AppSettingsStorable> appSettings);

    void optIn(OptInCompletion completion) override;

    const std::shared_ptr<API> api;
    const std::shared_ptr<AppSettingsStorable> appSettings;
};

} // namespace velmora
