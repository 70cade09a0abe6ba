/*
 * Binds the queued-operation interface to one tunnel-provider profile: the context and the profile
 * are taken at construction, and the base class's connection, state and protocol accessors reach
 * that profile through systemManager().
 */
#pragma once

#include "TunnelKit/NEVPNManagerProtocol.h"
#include "TunnelKit/SDKContext.h"
#include "platform/tunnels/NETunnelProviderManager.h"

#include <atomic>
#include <memory>

namespace tunnelkit {

// The queued operations over a tunnel-provider profile. Each job holds the profile until
// its last step (see OperationSteps).
class SystemVPNConfiguration final : public NEVPNManagerProtocol {
public:
    SystemVPNConfiguration(SDKContextPtr context, std::shared_ptr<platform::NETunnelProviderManager> manager);

    // The base class's inline accessors dereference this result without a check, so they need a
    // non-null profile.
    std::shared_ptr<platform::NEVPNManager> systemManager() const override { return manager_; }

    void prepareConnect() override;
    void connect(std::optional<std::string> providerBundleIdentifier, VPNConfig config, OnDemandRules rules,
                 Success onSuccess, Failure onFailure) override;
    void disconnect(bool disableOnDemand, Success onSuccess, Failure onFailure) override;
    void saveConfig(std::optional<std::string> providerBundleIdentifier, VPNConfig config, OnDemandRules rules,
                    bool enableOnDemand, Success onSuccess, Failure onFailure) override;
    void setOnDemandRules(OnDemandRules rules, bool enableOnDemand, Success onSuccess, Failure onFailure) override;
    void isProfileSet(std::function<void(bool)> completion) override;
    void createProfile(std::optional<std::string> providerBundleIdentifier, VPNConfig config, Success onSuccess,
                       Failure onFailure) override;
    void deletePassword(Success onSuccess, Failure onFailure) override;
    void deleteProfile(Success onSuccess, Failure onFailure) override;

private:
    SDKContextPtr context_;
    // Shared, so a queued job that holds its own copy keeps the profile alive even after this
    // object is gone.
    std::shared_ptr<platform::NETunnelProviderManager> manager_;
    // Starts false, which tells an unannounced connect from an announced one; atomic, so threads
    // can read and change it without a lock.
    std::atomic<bool> prepared_{false};  // prepareConnect went ahead of the connect to come
};

} // namespace tunnelkit
