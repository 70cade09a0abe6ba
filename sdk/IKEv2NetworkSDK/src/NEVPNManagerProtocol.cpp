#include "IKEv2NetworkSDK/NEVPNManagerProtocol.h"

#include "IKEv2NetworkSDK/IKEv2ProtocolBuilder.h"
#include "IKEv2NetworkSDK/ServerValidator.h"
#include "TunnelKit/OperationSteps.h"
#include "TunnelKit/QueuedOperation.h"
#include "platform/DispatchQueue.h"
#include "platform/NEVPNConnection.h"

#include <chrono>

namespace ikev2 {

using Steps = tunnelkit::OperationSteps;
using Manager = Steps::Manager;
using Leave = tunnelkit::QueuedOperation::Leave;

namespace {
// The gateway identity check; its failure ends the operation before anything is read or written.
template <typename Next>
void validateThen(const std::string& serverIp, Failure onFailure, Leave leave, Next next) {
    auto validator = ServerValidator::shared();
    auto operation = ServerValidationOperation::make(
        serverIp,
        [onFailure, leave, next](const ServerValidationOperation::Result& result) {
            if (!result.success) {
                Steps::fail(onFailure, result.error, leave);
                return;
            }
            next();
        },
        validator);
    validator->append(operation);
}
} // namespace

NEVPNManagerProtocol::NEVPNManagerProtocol(tunnelkit::SDKContextPtr context,
                                           std::shared_ptr<platform::NEVPNManager> manager)
    : context_(std::move(context)), manager_(std::move(manager)) {}

void NEVPNManagerProtocol::connect(VPNConfig config, OnDemandRules rules, Success onSuccess, Failure onFailure) {
    Steps::Weak weak = manager_;
    tunnelkit::QueuedOperation::submit(context_, [=](Leave leave) {
        validateThen(config.serverIp, onFailure, leave, [=] {
            Steps::loadThen(weak, onFailure, leave, [=](const Manager& manager) {
                if (config.name) manager->setLocalizedDescription(*config.name);
                manager->setProtocolConfiguration(IKEv2ProtocolBuilder::build(config));
                Steps::applyConnectRules(manager, rules);
                manager->setOnDemandEnabled(true);
                manager->setEnabled(true);
                Steps::saveReloadAndStart(weak, manager, onSuccess, onFailure, leave);
            });
        });
    });
}

void NEVPNManagerProtocol::disconnect(bool disableOnDemand, Success onSuccess, Failure onFailure) {
    Steps::Weak weak = manager_;
    tunnelkit::QueuedOperation::submit(context_, [=](Leave leave) {
        Steps::loadThen(weak, onFailure, leave, [=](const Manager& manager) {
            if (disableOnDemand) manager->setOnDemandEnabled(false);
            manager->saveToPreferences([=](std::exception_ptr error) {
                if (error) {
                    Steps::fail(onFailure, error, leave);  // the tunnel is not stopped then
                    return;
                }
                if (auto current = weak.lock()) current->connection()->stopVPNTunnel();
                // The queue stays blocked until the success is reported, two seconds after the stop.
                platform::DispatchQueue::main()->asyncAfter(std::chrono::seconds(2), [onSuccess, leave] {
                    if (onSuccess) onSuccess();
                    leave();
                });
            });
        });
    });
}

void NEVPNManagerProtocol::saveConfig(VPNConfig config, OnDemandRules rules, bool enableOnDemand, Success onSuccess,
                                      Failure onFailure) {
    Steps::Weak weak = manager_;
    tunnelkit::QueuedOperation::submit(context_, [=](Leave leave) {
        validateThen(config.serverIp, onFailure, leave, [=] {
            Steps::loadThen(weak, onFailure, leave, [=](const Manager& manager) {
                if (config.name) manager->setLocalizedDescription(*config.name);
                manager->setProtocolConfiguration(IKEv2ProtocolBuilder::build(config));
                manager->setOnDemandRules(rules);
                manager->setOnDemandEnabled(enableOnDemand);
                if (enableOnDemand) manager->setEnabled(true);
                Steps::saveThenReread(weak, manager, onSuccess, onFailure, leave);
            });
        });
    });
}

void NEVPNManagerProtocol::setOnDemandRules(OnDemandRules rules, bool enableOnDemand, Success onSuccess,
                                            Failure onFailure) {
    Steps::setOnDemandRules(context_, manager_, std::move(rules), enableOnDemand, std::move(onSuccess),
                            std::move(onFailure));
}

void NEVPNManagerProtocol::isProfileSet(std::function<void(bool)> completion) {
    Steps::isProfileSet(context_, manager_, std::move(completion));
}

void NEVPNManagerProtocol::createProfile(VPNConfig config, Success onSuccess, Failure onFailure) {
    Steps::Weak weak = manager_;
    tunnelkit::QueuedOperation::submit(context_, [=](Leave leave) {
        validateThen(config.serverIp, onFailure, leave, [=] {
            Steps::withManager(weak, onFailure, leave, [=](const Manager& manager) {
                if (config.name) manager->setLocalizedDescription(*config.name);
                manager->setProtocolConfiguration(IKEv2ProtocolBuilder::build(config));
                manager->setOnDemandEnabled(false);
                manager->setEnabled(true);
                Steps::saveThenReread(weak, manager, onSuccess, onFailure, leave);
            });
        });
    });
}

void NEVPNManagerProtocol::deletePassword(Success onSuccess, Failure onFailure) {
    Steps::Weak weak = manager_;
    tunnelkit::QueuedOperation::submit(context_, [=](Leave leave) {
        Steps::loadThen(weak, onFailure, leave, [=](const Manager& manager) {
            // Only the profile's reference goes; the keychain item itself stays.
            if (auto protocol = manager->protocolConfiguration()) protocol->passwordReference.reset();
            Steps::saveThenReread(weak, manager, onSuccess, onFailure, leave);
        });
    });
}

void NEVPNManagerProtocol::deleteProfile(Success onSuccess, Failure onFailure) {
    Steps::deleteProfile(context_, manager_, std::move(onSuccess), std::move(onFailure));
}

} // namespace ikev2
