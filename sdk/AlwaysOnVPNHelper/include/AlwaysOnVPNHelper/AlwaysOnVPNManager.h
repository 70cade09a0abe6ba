#pragma once

#include "AlwaysOnVPNHelper/AppConnection.h"
#include "AlwaysOnVPNHelper/HelperConnector.h"
#include "AlwaysOnVPNHelper/KillSwitchStatus.h"
#include "AlwaysOnVPNHelper/PredefinedConfig.h"

#include "platform/concurrency/DispatchQueue.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace alwayson {

// Sends each request to the helper from its own serial queue after the connector has
// produced a live proxy, decodes and logs the reply and hands the result back: boolean
// and status results on the main queue, the predefined configuration on the reply's
// queue, and the failure values at once when no helper can be reached.
class HelperConnectionManager : public std::enable_shared_from_this<HelperConnectionManager> {
public:
    using BoolCompletion = std::function<void(bool)>;
    static std::shared_ptr<HelperConnectionManager> make(std::shared_ptr<HelperConnectorProtocol> connector,
                                                         platform::QueuePtr completionQueue = platform::DispatchQueue::main());

    void setKillSwitch(bool isEnabled, BoolCompletion completion);
    void updateKillSwitchAllowed(std::vector<std::string> ips, BoolCompletion completion);
    void pauseKillSwitch(BoolCompletion completion);
    void unpauseKillSwitch(BoolCompletion completion);
    void getKillSwitchStatus(std::function<void(std::optional<KillSwitchStatus>)> completion);
    void getPredefinedConfiguration(std::function<void(PredefinedConfigResult)> completion);

    // Fixed: no caller chooses how long a pause lasts.
    static constexpr double pauseInterval = 180.0;

private:
    HelperConnectionManager(std::shared_ptr<HelperConnectorProtocol> connector, platform::QueuePtr completionQueue);
    void withProxy(std::function<void(std::shared_ptr<HelperConnection>)> send, std::function<void()> failure);
    void deliver(std::function<void()> block);

    std::shared_ptr<HelperConnectorProtocol> connector_;
    platform::QueuePtr serviceQueue_;
    platform::QueuePtr completionQueue_;
};

// The application's entry to the always-on helper.
class AlwaysOnVPNManager {
public:
    // Stores the two names package-wide and connects at once (which may install the
    // helper). The status receiver is held weakly.
    AlwaysOnVPNManager(std::string helperMachServiceName, std::string appBundleIdentifier,
                       std::weak_ptr<AppConnection> statusReceiver);
    // With a given connector (tests, or another socket).
    AlwaysOnVPNManager(std::string helperMachServiceName, std::string appBundleIdentifier,
                       std::shared_ptr<HelperConnectorProtocol> connector,
                       platform::QueuePtr completionQueue = platform::DispatchQueue::main());
    virtual ~AlwaysOnVPNManager() = default;

    virtual void setKillSwitch(bool isEnabled, HelperConnectionManager::BoolCompletion completion = nullptr);
    virtual void updateKillSwitchAllowed(std::vector<std::string> ips, HelperConnectionManager::BoolCompletion completion = nullptr);
    virtual void pauseKillSwitch(HelperConnectionManager::BoolCompletion completion = nullptr);
    virtual void unpauseKillSwitch(HelperConnectionManager::BoolCompletion completion = nullptr);
    virtual void getKillSwitchStatus(std::function<void(std::optional<KillSwitchStatus>)> completion);
    virtual void getPredefinedConfiguration(std::function<void(PredefinedConfigResult)> completion);

protected:
    AlwaysOnVPNManager() = default;  // for test doubles

private:
    std::shared_ptr<HelperConnectionManager> helper_;
};

} // namespace alwayson
