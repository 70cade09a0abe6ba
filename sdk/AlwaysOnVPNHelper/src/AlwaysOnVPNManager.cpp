#include "AlwaysOnVPNHelper/AlwaysOnVPNManager.h"

#include "AlwaysOnVPNHelper/AlwaysOnVPNHelperPackage.h"
#include "AlwaysOnVPNHelper/AssistantInstaller.h"
#include "AlwaysOnVPNHelper/AssistantPaths.h"

namespace alwayson {

namespace {
const std::string A = "[HelperConnectionManager] Always On VPN ";
} // namespace

HelperConnectionManager::HelperConnectionManager(std::shared_ptr<HelperConnectorProtocol> connector, platform::QueuePtr completionQueue)
    : connector_(std::move(connector)),
      serviceQueue_(platform::DispatchQueue::makeSerial(AlwaysOnVPNHelperPackage::helperMachServiceName() + ".ServiceQueue")),
      completionQueue_(std::move(completionQueue)) {}

std::shared_ptr<HelperConnectionManager> HelperConnectionManager::make(std::shared_ptr<HelperConnectorProtocol> connector,
                                                                       platform::QueuePtr completionQueue) {
    auto manager = std::shared_ptr<HelperConnectionManager>(new HelperConnectionManager(std::move(connector), std::move(completionQueue)));
    manager->connector_->connect([](std::shared_ptr<HelperConnection> proxy) {
        AlwaysOnVPNHelperPackage::info(std::string("[HelperConnectionManager] Did ") + (proxy ? "connect" : "fail to connect") +
                                       " to helper");
    });
    return manager;
}

void HelperConnectionManager::deliver(std::function<void()> block) {
    if (completionQueue_) completionQueue_->async(std::move(block));
    else block();
}

void HelperConnectionManager::withProxy(std::function<void(std::shared_ptr<HelperConnection>)> send, std::function<void()> failure) {
    std::weak_ptr<HelperConnectionManager> weak = weak_from_this();
    connector_->connect([weak, send = std::move(send), failure = std::move(failure)](std::shared_ptr<HelperConnection> proxy) {
        if (!proxy) {
            failure();
            return;
        }
        auto self = weak.lock();
        if (!self) return;
        self->serviceQueue_->async([proxy, send] { send(proxy); });
    });
}

void HelperConnectionManager::setKillSwitch(bool isEnabled, BoolCompletion completion) {
    std::weak_ptr<HelperConnectionManager> weak = weak_from_this();
    withProxy(
        [weak, isEnabled, completion](std::shared_ptr<HelperConnection> proxy) {
            proxy->setKillSwitchState(isEnabled, [weak, isEnabled, completion](bool ok) {
                AlwaysOnVPNHelperPackage::info(A + (ok ? "did turn " : "did fail to turn ") + (isEnabled ? "on" : "off"));
                if (auto self = weak.lock(); self && completion) self->deliver([completion, ok] { completion(ok); });
            });
        },
        [completion] {
            if (completion) completion(false);
        });
}

void HelperConnectionManager::updateKillSwitchAllowed(std::vector<std::string> ips, BoolCompletion completion) {
    AlwaysOnVPNHelperPackage::info("[HelperConnectionManager] Will update allowed ips (" + std::to_string(ips.size()) + ")");
    std::weak_ptr<HelperConnectionManager> weak = weak_from_this();
    withProxy(
        [weak, ips = std::move(ips), completion](std::shared_ptr<HelperConnection> proxy) {
            proxy->updateKillSwitchAllowed(ips, [weak, completion](bool ok) {
                AlwaysOnVPNHelperPackage::info(A + (ok ? "did update ifname and ips" : "did fail to update ifname and ips"));
                if (auto self = weak.lock(); self && completion) self->deliver([completion, ok] { completion(ok); });
            });
        },
        [completion] {
            if (completion) completion(false);
        });
}

void HelperConnectionManager::pauseKillSwitch(BoolCompletion completion) {
    std::weak_ptr<HelperConnectionManager> weak = weak_from_this();
    withProxy(
        [weak, completion](std::shared_ptr<HelperConnection> proxy) {
            proxy->pauseKillSwitch(pauseInterval, [weak, completion](bool ok) {
                AlwaysOnVPNHelperPackage::info(A + (ok ? "did pause" : "did fail to pause"));
                if (auto self = weak.lock(); self && completion) self->deliver([completion, ok] { completion(ok); });
            });
        },
        [completion] {
            if (completion) completion(false);
        });
}

void HelperConnectionManager::unpauseKillSwitch(BoolCompletion completion) {
    std::weak_ptr<HelperConnectionManager> weak = weak_from_this();
    withProxy(
        [weak, completion](std::shared_ptr<HelperConnection> proxy) {
            proxy->unpauseKillSwitch([weak, completion](bool ok) {
                AlwaysOnVPNHelperPackage::info(A + (ok ? "did unpause" : "did fail to unpause"));
                if (auto self = weak.lock(); self && completion) self->deliver([completion, ok] { completion(ok); });
            });
        },
        [completion] {
            if (completion) completion(false);
        });
}

void HelperConnectionManager::getKillSwitchStatus(std::function<void(std::optional<KillSwitchStatus>)> completion) {
    std::weak_ptr<HelperConnectionManager> weak = weak_from_this();
    withProxy(
        [weak, completion](std::shared_ptr<HelperConnection> proxy) {
            proxy->getKillSwitchStatus([weak, completion](std::optional<nlohmann::json> dictionary) {
                std::optional<KillSwitchStatus> status;
                if (dictionary) {
                    status = KillSwitchStatus::fromDictionary(*dictionary);
                    AlwaysOnVPNHelperPackage::info("[HelperConnectionManager] Did receive kill switch status: " +
                                                   status->description());
                }
                if (auto self = weak.lock()) self->deliver([completion, status] { completion(status); });
            });
        },
        [completion] { completion(std::nullopt); });
}

void HelperConnectionManager::getPredefinedConfiguration(std::function<void(PredefinedConfigResult)> completion) {
    withProxy(
        [completion](std::shared_ptr<HelperConnection> proxy) {
            proxy->getPredefinedConfigurationData([completion](std::optional<std::string> data, bool connectionFailed) {
                if (connectionFailed) return completion(PredefinedConfigError::connectionFailed());
                if (!data) return completion(PredefinedConfigError::fileNotFound());
                try {
                    completion(PredefinedConfig::decode(*data));
                } catch (const std::exception& e) {
                    completion(PredefinedConfigError::readError(e.what()));
                }
            });
        },
        [completion] { completion(PredefinedConfigError::connectionFailed()); });
}

AlwaysOnVPNManager::AlwaysOnVPNManager(std::string helperMachServiceName, std::string appBundleIdentifier,
                                       std::weak_ptr<AppConnection> statusReceiver) {
    AlwaysOnVPNHelperPackage::setHelperMachServiceName(std::move(helperMachServiceName));
    AlwaysOnVPNHelperPackage::setAppBundleIdentifier(std::move(appBundleIdentifier));
    auto connector = HelperConnector::make(AssistantPaths::socket, std::make_shared<AssistantInstaller>(), std::move(statusReceiver));
    helper_ = HelperConnectionManager::make(std::move(connector));
}

AlwaysOnVPNManager::AlwaysOnVPNManager(std::string helperMachServiceName, std::string appBundleIdentifier,
                                       std::shared_ptr<HelperConnectorProtocol> connector, platform::QueuePtr completionQueue) {
    AlwaysOnVPNHelperPackage::setHelperMachServiceName(std::move(helperMachServiceName));
    AlwaysOnVPNHelperPackage::setAppBundleIdentifier(std::move(appBundleIdentifier));
    helper_ = HelperConnectionManager::make(std::move(connector), std::move(completionQueue));
}

void AlwaysOnVPNManager::setKillSwitch(bool isEnabled, HelperConnectionManager::BoolCompletion completion) {
    helper_->setKillSwitch(isEnabled, std::move(completion));
}
void AlwaysOnVPNManager::updateKillSwitchAllowed(std::vector<std::string> ips, HelperConnectionManager::BoolCompletion completion) {
    helper_->updateKillSwitchAllowed(std::move(ips), std::move(completion));
}
void AlwaysOnVPNManager::pauseKillSwitch(HelperConnectionManager::BoolCompletion completion) {
    helper_->pauseKillSwitch(std::move(completion));
}
void AlwaysOnVPNManager::unpauseKillSwitch(HelperConnectionManager::BoolCompletion completion) {
    helper_->unpauseKillSwitch(std::move(completion));
}
void AlwaysOnVPNManager::getKillSwitchStatus(std::function<void(std::optional<KillSwitchStatus>)> completion) {
    helper_->getKillSwitchStatus(std::move(completion));
}
void AlwaysOnVPNManager::getPredefinedConfiguration(std::function<void(PredefinedConfigResult)> completion) {
    helper_->getPredefinedConfiguration(std::move(completion));
}

} // namespace alwayson
