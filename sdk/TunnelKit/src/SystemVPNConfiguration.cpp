/*
 * Carries out the operations on one VPN profile. An operation submits a job to the context's
 * operation queue; the job loads the profile where needed, changes it in memory and saves it, then
 * reports through the callbacks. Jobs capture held, a copy of manager_, rather than this object,
 * so they do not depend on it staying alive. The tunnel service can be prepared ahead of the
 * connect job, and prepared_ records that this was done.
 */
#include "TunnelKit/SystemVPNConfiguration.h"

#include "TunnelKit/OperationSteps.h"
#include "TunnelKit/ProviderConfiguration.h"
#include "TunnelKit/QueuedOperation.h"
#include "platform/tunnels/NEVPNConnection.h"

namespace tunnelkit {

using Steps = OperationSteps;
using Manager = OperationSteps::Manager;
using Leave = QueuedOperation::Leave;

SystemVPNConfiguration::SystemVPNConfiguration(SDKContextPtr context,
                                               std::shared_ptr<platform::NETunnelProviderManager> manager)
    : context_(std::move(context)), manager_(std::move(manager)) {}

// Sets the flag that the next connect consumes, so the service is not told twice for one connect.
void SystemVPNConfiguration::prepareConnect() {
    prepared_ = true;
    manager_->connection()->prepareVPNTunnel();
}

void SystemVPNConfiguration::connect(std::optional<std::string> providerBundleIdentifier, VPNConfig config,
                                     OnDemandRules rules, Success onSuccess, Failure onFailure) {
    Steps::Manager held = manager_;
    // The tunnel service gets the provider going while the profile is saved and re-read,
    // unless the caller had it told already; the start goes behind the save without waiting
    // for its write.
    if (!prepared_.exchange(false)) manager_->connection()->prepareVPNTunnel();
    QueuedOperation::submit(context_, [=](Leave leave) {
        Steps::loadThen(held, onFailure, leave, [=](const Manager& manager) {
            if (config.name) manager->setLocalizedDescription(*config.name);
            manager->setProtocolConfiguration(ProviderConfiguration::build(config, providerBundleIdentifier));
            Steps::applyConnectRules(manager, rules);
            // disconnect may have turned on-demand off and createProfile leaves it off, so a
            // connect sets both flags itself.
            manager->setOnDemandEnabled(true);
            manager->setEnabled(true);
            Steps::saveAndStart(held, manager, onSuccess, onFailure, leave);
        });
    });
}

// Success here means that the stop was requested and the profile saved; the tunnel's actual end
// shows in its status.
void SystemVPNConfiguration::disconnect(bool disableOnDemand, Success onSuccess, Failure onFailure) {
    Steps::Manager held = manager_;
    QueuedOperation::submit(context_, [=](Leave leave) {
        Steps::loadThen(held, onFailure, leave, [=](const Manager& manager) {
            // With on-demand still on, the system's rules could bring the tunnel up again after
            // the stop.
            if (disableOnDemand) manager->setOnDemandEnabled(false);
            // The stop goes before the save that persists the on-demand change; no re-read.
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

// Stores a config without starting the tunnel. Unlike connect, it writes the rules exactly as
// given, so absent rules replace those in the profile and no default connect rule is added.
void SystemVPNConfiguration::saveConfig(std::optional<std::string> providerBundleIdentifier, VPNConfig config,
                                        OnDemandRules rules, bool enableOnDemand, Success onSuccess,
                                        Failure onFailure) {
    Steps::Manager held = manager_;
    QueuedOperation::submit(context_, [=](Leave leave) {
        Steps::loadThen(held, onFailure, leave, [=](const Manager& manager) {
            if (config.name) manager->setLocalizedDescription(*config.name);
            manager->setProtocolConfiguration(ProviderConfiguration::build(config, providerBundleIdentifier));
            manager->setOnDemandRules(rules);
            manager->setOnDemandEnabled(enableOnDemand);
            // The enabled flag is raised but not lowered here: saving with on-demand off keeps an
            // already enabled profile enabled.
            if (enableOnDemand) manager->setEnabled(true);
            Steps::saveThenReread(held, manager, onSuccess, onFailure, leave);
        });
    });
}

void SystemVPNConfiguration::setOnDemandRules(OnDemandRules rules, bool enableOnDemand, Success onSuccess,
                                              Failure onFailure) {
    Steps::setOnDemandRules(context_, manager_, std::move(rules), enableOnDemand, std::move(onSuccess),
                            std::move(onFailure));
}

void SystemVPNConfiguration::isProfileSet(std::function<void(bool)> completion) {
    Steps::isProfileSet(context_, manager_, std::move(completion));
}

void SystemVPNConfiguration::createProfile(std::optional<std::string> providerBundleIdentifier, VPNConfig config,
                                           Success onSuccess, Failure onFailure) {
    Steps::Manager held = manager_;
    QueuedOperation::submit(context_, [=](Leave leave) {
        // No load: the profile is configured as it is in memory (found or new).
        Steps::withManager(held, onFailure, leave, [=](const Manager& manager) {
            if (config.name) manager->setLocalizedDescription(*config.name);
            manager->setProtocolConfiguration(ProviderConfiguration::build(config, providerBundleIdentifier));
            manager->setEnabled(true);
            // Existing rules are left in the profile but stay inactive until an operation enables
            // on-demand again.
            manager->setOnDemandEnabled(false);
            Steps::saveThenReread(held, manager, onSuccess, onFailure, leave);
        });
    });
}

// Removes the stored connection document with its private key and keeps the profile itself. A
// profile of another protocol type, or one without the entry, is still saved and re-read, and that
// can end in success.
void SystemVPNConfiguration::deletePassword(Success onSuccess, Failure onFailure) {
    Steps::Manager held = manager_;
    QueuedOperation::submit(context_, [=](Leave leave) {
        Steps::loadThen(held, onFailure, leave, [=](const Manager& manager) {
            auto protocol = manager->protocolConfiguration();
            // The cast yields null for a missing protocol as well as for another type, so both
            // skip the erase.
            if (auto* provider = dynamic_cast<platform::NETunnelProviderProtocol*>(protocol.get())) {
                if (provider->providerConfiguration) provider->providerConfiguration->erase("configFileData");
            }
            Steps::saveThenReread(held, manager, onSuccess, onFailure, leave);
        });
    });
}

void SystemVPNConfiguration::deleteProfile(Success onSuccess, Failure onFailure) {
    Steps::deleteProfile(context_, manager_, std::move(onSuccess), std::move(onFailure));
}

} // namespace tunnelkit
