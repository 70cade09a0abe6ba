#include "IKEv2NetworkSDK/NEVPNManagerProtocol.h"

#include "IKEv2NetworkSDK/IKEv2ProtocolBuilder.h"
#include "IKEv2NetworkSDK/ServerValidator.h"
#include "TunnelKit/QueuedOperation.h"
#include "TunnelKit/SystemVPNConfiguration.h"
#include "platform/DispatchQueue.h"

#include <chrono>

namespace ikev2 {

using platform::NEVPNManager;
using Steps = tunnelkit::SystemVPNConfiguration::Steps;
using Leave = tunnelkit::QueuedOperation::Leave;
using Weak = std::weak_ptr<NEVPNManager>;

namespace {
template <typename Step>
void withManager(const Weak& weak, const Failure& onFailure, const Leave& leave, Step step) {
    if (auto manager = weak.lock()) {
        step(manager);
    } else {
        Steps::fail(onFailure, Steps::goneError(), leave);
    }
}

template <typename Next>
void loadThen(const Weak& weak, Failure onFailure, Leave leave, Next next) {
    withManager(weak, onFailure, leave, [&](const std::shared_ptr<NEVPNManager>& manager) {
        manager->loadFromPreferences([weak, onFailure, leave, next](std::exception_ptr error) {
            if (error) {
                Steps::fail(onFailure, error, leave);
                return;
            }
            withManager(weak, onFailure, leave, next);
        });
    });
}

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

NEVPNManagerProtocol::NEVPNManagerProtocol(tunnelkit::SDKContextPtr context, std::shared_ptr<NEVPNManager> manager)
    : context_(std::move(context)), manager_(std::move(manager)) {}

void NEVPNManagerProtocol::connect(VPNConfig config, OnDemandRules rules, Success onSuccess, Failure onFailure) {
    Weak weak = manager_;
    tunnelkit::QueuedOperation::submit(context_, [=](Leave leave) {
        validateThen(config.serverIp, onFailure, leave, [=] {
            loadThen(weak, onFailure, leave, [=](const std::shared_ptr<NEVPNManager>& manager) {
                if (config.name) manager->setLocalizedDescription(*config.name);
                manager->setProtocolConfiguration(IKEv2ProtocolBuilder::build(config));
                if (rules) {
                    manager->setOnDemandRules(rules);
                } else if (!manager->onDemandRules() || manager->onDemandRules()->empty()) {
                    manager->setOnDemandRules(platform::NEOnDemandRules{platform::NEOnDemandRule::connectRule()});
                }
                manager->setOnDemandEnabled(true);
                manager->setEnabled(true);
                manager->saveToPreferences([=](std::exception_ptr saveError) {
                    if (saveError) {
                        Steps::fail(onFailure, saveError, leave);
                        return;
                    }
                    loadThen(weak, onFailure, leave, [=](const std::shared_ptr<NEVPNManager>& reread) {
                        try {
                            reread->connection()->startVPNTunnel();
                        } catch (...) {
                            Steps::fail(onFailure, std::current_exception(), leave);
                            return;
                        }
                        if (onSuccess) onSuccess();
                        leave();
                    });
                });
            });
        });
    });
}

void NEVPNManagerProtocol::disconnect(bool disableOnDemand, Success onSuccess, Failure onFailure) {
    Weak weak = manager_;
    tunnelkit::QueuedOperation::submit(context_, [=](Leave leave) {
        loadThen(weak, onFailure, leave, [=](const std::shared_ptr<NEVPNManager>& manager) {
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
    Weak weak = manager_;
    tunnelkit::QueuedOperation::submit(context_, [=](Leave leave) {
        validateThen(config.serverIp, onFailure, leave, [=] {
            loadThen(weak, onFailure, leave, [=](const std::shared_ptr<NEVPNManager>& manager) {
                if (config.name) manager->setLocalizedDescription(*config.name);
                manager->setProtocolConfiguration(IKEv2ProtocolBuilder::build(config));
                manager->setOnDemandRules(rules);
                manager->setOnDemandEnabled(enableOnDemand);
                if (enableOnDemand) manager->setEnabled(true);
                manager->saveToPreferences([=](std::exception_ptr error) {
                    if (error) {
                        Steps::fail(onFailure, error, leave);
                        return;
                    }
                    Steps::rereadTail(weak, onSuccess, onFailure, leave);
                });
            });
        });
    });
}

void NEVPNManagerProtocol::setOnDemandRules(OnDemandRules rules, bool enableOnDemand, Success onSuccess,
                                            Failure onFailure) {
    Weak weak = manager_;
    tunnelkit::QueuedOperation::submit(context_, [=](Leave leave) {
        loadThen(weak, onFailure, leave, [=](const std::shared_ptr<NEVPNManager>& manager) {
            manager->setOnDemandRules(rules);
            manager->setOnDemandEnabled(enableOnDemand);
            if (enableOnDemand) manager->setEnabled(true);
            manager->saveToPreferences([=](std::exception_ptr error) {
                if (error) {
                    Steps::fail(onFailure, error, leave);
                    return;
                }
                Steps::rereadTail(weak, onSuccess, onFailure, leave);
            });
        });
    });
}

void NEVPNManagerProtocol::isProfileSet(std::function<void(bool)> completion) {
    Weak weak = manager_;
    tunnelkit::QueuedOperation::submit(context_, [=](Leave leave) {
        auto manager = weak.lock();
        if (!manager) {
            if (completion) completion(false);
            leave();
            return;
        }
        manager->loadFromPreferences([=](std::exception_ptr) {
            auto current = weak.lock();
            if (completion) completion(current && current->protocolConfiguration() != nullptr);
            leave();
        });
    });
}

void NEVPNManagerProtocol::createProfile(VPNConfig config, Success onSuccess, Failure onFailure) {
    Weak weak = manager_;
    tunnelkit::QueuedOperation::submit(context_, [=](Leave leave) {
        validateThen(config.serverIp, onFailure, leave, [=] {
            withManager(weak, onFailure, leave, [=](const std::shared_ptr<NEVPNManager>& manager) {
                if (config.name) manager->setLocalizedDescription(*config.name);
                manager->setProtocolConfiguration(IKEv2ProtocolBuilder::build(config));
                manager->setOnDemandEnabled(false);
                manager->setEnabled(true);
                manager->saveToPreferences([=](std::exception_ptr error) {
                    if (error) {
                        Steps::fail(onFailure, error, leave);
                        return;
                    }
                    Steps::rereadTail(weak, onSuccess, onFailure, leave);
                });
            });
        });
    });
}

void NEVPNManagerProtocol::deletePassword(Success onSuccess, Failure onFailure) {
    Weak weak = manager_;
    tunnelkit::QueuedOperation::submit(context_, [=](Leave leave) {
        loadThen(weak, onFailure, leave, [=](const std::shared_ptr<NEVPNManager>& manager) {
            // Only the profile's reference goes; the keychain item itself stays.
            if (auto protocol = manager->protocolConfiguration()) protocol->passwordReference.reset();
            manager->saveToPreferences([=](std::exception_ptr error) {
                if (error) {
                    Steps::fail(onFailure, error, leave);
                    return;
                }
                Steps::rereadTail(weak, onSuccess, onFailure, leave);
            });
        });
    });
}

void NEVPNManagerProtocol::deleteProfile(Success onSuccess, Failure onFailure) {
    Weak weak = manager_;
    tunnelkit::QueuedOperation::submit(context_, [=](Leave leave) {
        loadThen(weak, onFailure, leave, [=](const std::shared_ptr<NEVPNManager>& manager) {
            manager->setProtocolConfiguration(nullptr);
            manager->saveToPreferences([=](std::exception_ptr) {
                withManager(weak, onFailure, leave, [=](const std::shared_ptr<NEVPNManager>& current) {
                    current->removeFromPreferences([=](std::exception_ptr error) {
                        if (error) {
                            Steps::fail(onFailure, error, leave);
                            return;
                        }
                        Steps::rereadTail(weak, onSuccess, onFailure, leave);
                    });
                });
            });
        });
    });
}

} // namespace ikev2
