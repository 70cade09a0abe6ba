#include "TunnelKit/SystemVPNConfiguration.h"

#include "TunnelKit/ProviderConfiguration.h"
#include "TunnelKit/QueuedOperation.h"
#include "platform/NEVPNError.h"

namespace tunnelkit {

using platform::NEVPNManager;
using Weak = std::weak_ptr<NEVPNManager>;
using Leave = QueuedOperation::Leave;

SystemVPNConfiguration::SystemVPNConfiguration(SDKContextPtr context,
                                               std::shared_ptr<platform::NETunnelProviderManager> manager)
    : context_(std::move(context)), manager_(std::move(manager)) {}

void SystemVPNConfiguration::Steps::fail(const Failure& onFailure, std::exception_ptr error,
                                         const std::function<void()>& leave) {
    if (onFailure) onFailure(error);
    leave();
}

std::exception_ptr SystemVPNConfiguration::Steps::goneError() {
    return std::make_exception_ptr(
        platform::NEVPNException(platform::NEVPNError::configurationStale, "The VPN configuration no longer exists."));
}

void SystemVPNConfiguration::Steps::rereadTail(const Weak& weak, Success onSuccess, Failure onFailure,
                                               std::function<void()> leave) {
    auto manager = weak.lock();
    if (!manager) {
        fail(onFailure, goneError(), leave);
        return;
    }
    manager->loadFromPreferences([onSuccess = std::move(onSuccess), onFailure = std::move(onFailure),
                                  leave = std::move(leave)](std::exception_ptr error) {
        if (error) {
            if (onFailure) onFailure(error);
        } else if (onSuccess) {
            onSuccess();
        }
        leave();
    });
}

namespace {
// Runs the next step with the profile when it still exists; fails the operation otherwise.
template <typename Step>
void withManager(const Weak& weak, const Failure& onFailure, const Leave& leave, Step step) {
    if (auto manager = weak.lock()) {
        step(manager);
    } else {
        SystemVPNConfiguration::Steps::fail(onFailure, SystemVPNConfiguration::Steps::goneError(), leave);
    }
}

// Load from the preferences; an error ends the operation.
template <typename Next>
void loadThen(const Weak& weak, Failure onFailure, Leave leave, Next next) {
    withManager(weak, onFailure, leave, [&](const std::shared_ptr<NEVPNManager>& manager) {
        manager->loadFromPreferences([weak, onFailure, leave, next](std::exception_ptr error) {
            if (error) {
                SystemVPNConfiguration::Steps::fail(onFailure, error, leave);
                return;
            }
            withManager(weak, onFailure, leave, next);
        });
    });
}
} // namespace

void SystemVPNConfiguration::connect(std::optional<std::string> providerBundleIdentifier, VPNConfig config,
                                     OnDemandRules rules, Success onSuccess, Failure onFailure) {
    Weak weak = manager_;
    QueuedOperation::submit(context_, [=](Leave leave) {
        loadThen(weak, onFailure, leave, [=](const std::shared_ptr<NEVPNManager>& manager) {
            if (config.name) manager->setLocalizedDescription(*config.name);
            manager->setProtocolConfiguration(ProviderConfiguration::build(config, providerBundleIdentifier));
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
}

void SystemVPNConfiguration::disconnect(bool disableOnDemand, Success onSuccess, Failure onFailure) {
    Weak weak = manager_;
    QueuedOperation::submit(context_, [=](Leave leave) {
        loadThen(weak, onFailure, leave, [=](const std::shared_ptr<NEVPNManager>& manager) {
            if (disableOnDemand) manager->setOnDemandEnabled(false);
            manager->connection()->stopVPNTunnel();
            manager->saveToPreferences([=](std::exception_ptr error) {
                if (error) {
                    if (onFailure) onFailure(error);
                } else if (onSuccess) {
                    onSuccess();
                }
                leave();
            });
        });
    });
}

void SystemVPNConfiguration::saveConfig(std::optional<std::string> providerBundleIdentifier, VPNConfig config,
                                        OnDemandRules rules, bool enableOnDemand, Success onSuccess,
                                        Failure onFailure) {
    Weak weak = manager_;
    QueuedOperation::submit(context_, [=](Leave leave) {
        loadThen(weak, onFailure, leave, [=](const std::shared_ptr<NEVPNManager>& manager) {
            if (config.name) manager->setLocalizedDescription(*config.name);
            manager->setProtocolConfiguration(ProviderConfiguration::build(config, providerBundleIdentifier));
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

void SystemVPNConfiguration::setOnDemandRules(OnDemandRules rules, bool enableOnDemand, Success onSuccess,
                                              Failure onFailure) {
    Weak weak = manager_;
    QueuedOperation::submit(context_, [=](Leave leave) {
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

void SystemVPNConfiguration::isProfileSet(std::function<void(bool)> completion) {
    Weak weak = manager_;
    QueuedOperation::submit(context_, [=](Leave leave) {
        auto manager = weak.lock();
        if (!manager) {
            if (completion) completion(false);
            leave();
            return;
        }
        // The load's outcome is not examined: a failed load answers from memory.
        manager->loadFromPreferences([=](std::exception_ptr) {
            auto current = weak.lock();
            const bool set = current && current->protocolConfiguration() != nullptr;
            if (completion) completion(set);
            leave();
        });
    });
}

void SystemVPNConfiguration::createProfile(std::optional<std::string> providerBundleIdentifier, VPNConfig config,
                                           Success onSuccess, Failure onFailure) {
    Weak weak = manager_;
    QueuedOperation::submit(context_, [=](Leave leave) {
        // No load: the profile is configured as it is in memory (found or new).
        withManager(weak, onFailure, leave, [=](const std::shared_ptr<NEVPNManager>& manager) {
            if (config.name) manager->setLocalizedDescription(*config.name);
            manager->setProtocolConfiguration(ProviderConfiguration::build(config, providerBundleIdentifier));
            manager->setEnabled(true);
            manager->setOnDemandEnabled(false);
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

void SystemVPNConfiguration::deletePassword(Success onSuccess, Failure onFailure) {
    Weak weak = manager_;
    QueuedOperation::submit(context_, [=](Leave leave) {
        loadThen(weak, onFailure, leave, [=](const std::shared_ptr<NEVPNManager>& manager) {
            auto protocol = manager->protocolConfiguration();
            if (auto* provider = dynamic_cast<platform::NETunnelProviderProtocol*>(protocol.get())) {
                if (provider->providerConfiguration) {
                    provider->providerConfiguration->erase("configFileData");
                }
            }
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

void SystemVPNConfiguration::deleteProfile(Success onSuccess, Failure onFailure) {
    Weak weak = manager_;
    QueuedOperation::submit(context_, [=](Leave leave) {
        loadThen(weak, onFailure, leave, [=](const std::shared_ptr<NEVPNManager>& manager) {
            manager->setProtocolConfiguration(nullptr);
            // The outcome of saving the cleared profile is not examined.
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

} // namespace tunnelkit
